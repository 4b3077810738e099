// Where the program looks for files beside itself.
#include "FlowTestSupport.h"

#include <flow/HostSystem.h>

#include <ostream>

namespace flowtest {
namespace {

struct FolderCase {
    const char* name;
    const char* program; // relative to the test's folder; empty: the link cannot be read
    const char* file;
    const char* expected; // relative to the test's folder; empty: no path
};

const FolderCase kFolderCases[] = {
    {"BesideTheProgram", "bin/tool", "ITEPKG03.PKG", "bin/ITEPKG03.PKG"},
    {"DotsAreResolvedInTheText", "bin/tool", "../share/./ITEPKG03.PKG", "share/ITEPKG03.PKG"},
    {"ADirectoryEndsInASeparator", "bin/tool", "packages", "bin/packages/"},
    {"WithoutItsOwnPathNowhere", "", "ITEPKG03.PKG", ""},
};

void PrintTo(const FolderCase& c, std::ostream* out) {
    *out << c.name;
}

class ProgramFolderTest : public FlowTest, public ::testing::WithParamInterface<FolderCase> {
protected:
    // What the host reads the program's path from, pointing at `program`; a path that does not
    // exist when `program` is empty. Linux reads a link to the program; Windows has none and
    // takes the program's path itself.
    fs::path ProgramLink(const char* program) const {
#if defined(_WIN32)
        if (*program) {
            std::ofstream(folder_ / program).put('\0');
            return folder_ / program;
        }
#else
        if (*program) {
            fs::create_symlink(folder_ / program, folder_ / "exe");
        }
#endif
        return folder_ / "exe";
    }

    void TearDown() override {
        Host::SetProgramLink("");
        FlowTest::TearDown();
    }
};

TEST_P(ProgramFolderTest, NamesTheFileInTheProgramsFolder) {
    const FolderCase& c = GetParam();
    fs::create_directories(folder_ / "bin" / "packages");
    const std::u8string link = ProgramLink(c.program).u8string();
    Host::SetProgramLink(std::string(link.begin(), link.end()));

    const fs::path expected = *c.expected ? folder_ / c.expected : fs::path();
    EXPECT_EQ(Flow::ProgramFolderPath(c.file), expected);
}

INSTANTIATE_TEST_SUITE_P(Files, ProgramFolderTest, ::testing::ValuesIn(kFolderCases),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace flowtest
