// The diagnostics bundle's texts: the home folder written as `~`, and the names a bundle takes.
#include "FlowTestSupport.h"

#include <flow/Diagnostics.h>

#include <regex>

namespace flowtest {
namespace {

struct HomeCase {
    const char* name;
    const char* home;
    const char* text;
    const char* hidden;
};

const HomeCase kHomes[] = {
    {"APathInIt", "/home/ann", "flash /home/ann/fw.bin", "flash ~/fw.bin"},
    {"TheHomeItself", "/home/ann/", "HOME=/home/ann\n", "HOME=~\n"},
    {"EveryMention", "/home/ann", "/home/ann/a /home/ann/b", "~/a ~/b"},
    {"AQuotedOne", "/home/ann", "\"/home/ann\"", "\"~\""},
    {"AnotherFolderBeginningAlike", "/home/ann", "/home/anna/fw.bin", "/home/anna/fw.bin"},
    {"NoHomeKnown", "", "/home/ann/fw.bin", "/home/ann/fw.bin"},
    {"TheRootIsNoHome", "/", "/dev/hidraw3", "/dev/hidraw3"},
};

class HideHomeTest : public ::testing::TestWithParam<HomeCase> {};

TEST_P(HideHomeTest, WritesTheHomeAsTilde) {
    EXPECT_EQ(Flow::HideHome(GetParam().text, GetParam().home), GetParam().hidden);
}

INSTANTIATE_TEST_SUITE_P(Texts, HideHomeTest, ::testing::ValuesIn(kHomes),
                         [](const auto& param) { return std::string(param.param.name); });

class BundleNameTest : public FlowTest {};

TEST_F(BundleNameTest, ATakenNameGetsTheFirstFreeNumber) {
    const fs::path wanted = folder_ / "bundle.zip";
    EXPECT_EQ(Flow::UnusedName(wanted), wanted);
    std::ofstream(wanted) << "x";
    fs::create_directory(folder_ / "bundle-2.zip");
    EXPECT_EQ(Flow::UnusedName(wanted), folder_ / "bundle-3.zip");
}

TEST(DiagnosticsNameTest, IsDatedAndAZip) {
    const std::string name = Flow::DiagnosticsName();
    EXPECT_TRUE(
        std::regex_match(name, std::regex(R"(orvikflasher-diagnostics-20\d{6}-\d{6}\.zip)")))
        << name;
}

} // namespace
} // namespace flowtest
