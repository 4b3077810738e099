// Where the program looks for files beside itself.
#include "FlowTestSupport.h"

#include <HostSystem.h>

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
    void TearDown() override {
        Host::SetProgramLink("/proc/self/exe");
        FlowTest::TearDown();
    }
};

TEST_P(ProgramFolderTest, NamesTheFileInTheProgramsFolder) {
    const FolderCase& c = GetParam();
    fs::create_directories(folder_ / "bin" / "packages");
    const fs::path link = folder_ / "exe";
    const std::string program = *c.program ? (folder_ / c.program).string() : std::string();
    if (!program.empty()) {
        fs::create_symlink(program, link);
    }
    Host::SetProgramLink(link.string());

    const fs::path expected = *c.expected ? folder_ / c.expected : fs::path();
    EXPECT_EQ(Flow::ProgramFolderPath(c.file), expected);
}

INSTANTIATE_TEST_SUITE_P(Files, ProgramFolderTest, ::testing::ValuesIn(kFolderCases),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace flowtest
