// The diagnostics bundle's texts: the home folder written as `~`, and the names a bundle takes.
#include "FlowTestSupport.h"

#include <flow/Diagnostics.h>
#include <flow/HostSystem.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace flowtest {
namespace {

// One call of HideHome: `text` and `home` go in, `hidden` is the exact text that must come out.
struct HomeCase {
    const char* name;
    const char* home;
    const char* text;
    const char* hidden;
};

// A match has to end at a folder boundary, so `/home/ann` leaves `/home/anna` alone, while a slash
// at the end of the home makes no difference. An empty home or `/` changes nothing; otherwise the
// root would match the start of every absolute path.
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
    // The temporary stream closes at the end of this statement, so the file is on disk before
    // UnusedName looks again.
    std::ofstream(wanted) << "x";
    // A folder takes a name just as a file does: with `bundle.zip` and `bundle-2.zip` gone,
    // numbering moves on to 3.
    fs::create_directory(folder_ / "bundle-2.zip");
    EXPECT_EQ(Flow::UnusedName(wanted), folder_ / "bundle-3.zip");
}

TEST(DiagnosticsNameTest, IsDatedAndAZip) {
    const std::string name = Flow::DiagnosticsName();
    // regex_match needs the whole string to fit, so a folder in front or a second extension fails.
    // The digits are checked for count only, eight and then six.
    EXPECT_TRUE(
        std::regex_match(name, std::regex(R"(orvikflasher-diagnostics-20\d{6}-\d{6}\.zip)")))
        << name;
}

#if !defined(_WIN32)
struct UserDirsCase {
    const char* name;
    const char* text;
    const char* downloads; // empty: none named
};

// `$HOME` counts only as a whole first component, and only inside quotes. A later assignment
// replaces an earlier one, but a commented line does not.
const UserDirsCase kUserDirs[] = {
    {"UnderTheHome", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n",
     "/home/ann/Fetched"},
    {"AnAbsolutePath", "XDG_DOWNLOAD_DIR=\"/srv/ann/dl\"", "/srv/ann/dl"},
    {"TheLastLineCounts",
     "XDG_DOWNLOAD_DIR=\"$HOME/Old\"\n# XDG_DOWNLOAD_DIR=\"$HOME/Comment\"\n"
     "XDG_DOWNLOAD_DIR=\"$HOME/New\"\n",
     "/home/ann/New"},
    {"TheHomeItselfIsNone", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", ""},
    {"ARelativePathIsNone", "XDG_DOWNLOAD_DIR=\"Downloads\"\n", ""},
    {"AnotherVariableBeginningAlike", "XDG_DOWNLOAD_DIR=\"$HOMEWORK/x\"\n", ""},
    {"Unquoted", "XDG_DOWNLOAD_DIR=$HOME/Fetched\n", ""},
    {"NoneNamed", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", ""},
};

class UserDirsTest : public ::testing::TestWithParam<UserDirsCase> {};

TEST_P(UserDirsTest, NamesTheDownloadsFolderAsXdgUserDirReadsIt) {
    // The home is passed in, so the result doesn't hang on who runs the test. An empty `downloads`
    // becomes an empty path, which stands for no folder.
    EXPECT_EQ(Host::DownloadsInUserDirs(GetParam().text, "/home/ann"),
              fs::path(GetParam().downloads));
}

INSTANTIATE_TEST_SUITE_P(Files, UserDirsTest, ::testing::ValuesIn(kUserDirs),
                         [](const auto& param) { return std::string(param.param.name); });

// What git says of the source folder: its short HEAD, or nothing when it is no checkout.
std::string GitHead() {
    const std::string command =
        "git -C '" ORVIK_SOURCE_DIR "' rev-parse --show-toplevel --short HEAD 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    char line[4096];
    std::vector<std::string> lines;
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        lines.emplace_back(line);
        // For a line holding only a newline, npos + 1 wraps to 0 and the whole line is erased.
        lines.back().erase(lines.back().find_last_not_of('\n') + 1);
    }
    // pclose comes first so that the pipe is closed on every path. The top-level folder must be
    // the source folder itself: inside some other repository, git would answer with that one's
    // HEAD.
    if (pclose(pipe) != 0 || lines.size() != 2 ||
        fs::weakly_canonical(lines[0]) != fs::weakly_canonical(ORVIK_SOURCE_DIR)) {
        return {};
    }
    return lines[1];
}

TEST(BuildTextTest, NamesTheCommitTheSourceIsCheckedOutAt) {
    const std::string head = GitHead();
    const std::string text = Flow::BuildText("orvikflash");
    EXPECT_TRUE(text.starts_with("orvikflash 1.")) << text;
    // Git is asked while the test runs, so the text has to match the checkout as it stands then.
    EXPECT_TRUE(text.ends_with(", commit " + (head.empty() ? std::string("unknown") : head)))
        << text << "\ngit: " << head;
}
#endif

} // namespace
} // namespace flowtest
