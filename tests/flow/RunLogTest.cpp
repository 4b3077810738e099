// The run log: its file's name and lines, the runs it keeps, and a folder it cannot write.
#include "FlowTestSupport.h"

#include <flow/HostSystem.h>
#include <flow/RunLog.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <sstream>

namespace flowtest {
namespace {

// Reads in binary mode, so that line ends reach the tests as they are on disk. A file that cannot
// be opened gives an empty string, not an error.
std::string ReadText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string NameOf(const fs::path& path) {
    return path.filename().string();
}

// An older run's file, of `size` bytes, as an earlier start would have left it.
fs::path WriteOldRun(const fs::path& folder, int index, std::size_t size) {
    char name[64];
    // The index takes the place of the seconds, two digits wide, so names sort by index: 3 gives
    // 20260101-000003-000-orvikflash.log, the name the size test looks for.
    std::snprintf(name, sizeof name, "20260101-0000%02d-000-orvikflash.log", index);
    fs::path path = folder / name;
    // The stream is a temporary and closes at the end of the statement, so the full size is on
    // disk before the path is returned.
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    return path;
}

// fs::file_size throws for a file that is gone, so call this after a flush, when the writer has
// finished removing old runs.
std::uintmax_t TotalSize(const std::vector<fs::path>& files) {
    std::uintmax_t total = 0;
    for (const fs::path& file : files) {
        total += fs::file_size(file);
    }
    return total;
}

class RunLogTest : public FlowTest {};

TEST_F(RunLogTest, NamesItsFileByStartTimeAndProgramAndWritesEachLineWhole) {
    std::string why;
    // Two levels that nothing here creates: Start has to make the missing folders itself.
    const fs::path folder = folder_ / "state" / "orvikflasher";
    std::unique_ptr<Flow::RunLog> log = Flow::RunLog::Start(folder, "orvikflash", why);
    ASSERT_NE(log, nullptr) << why;
    EXPECT_EQ(log->Path().parent_path(), folder);
    EXPECT_TRUE(
        std::regex_match(NameOf(log->Path()), std::regex(R"(20\d{6}-\d{6}-\d{3}-orvikflash\.log)")))
        << log->Path();
    // The message holds a second ": " on purpose. The level is matched without spaces, so the line
    // is split at the first colon and the rest stays in the message.
    log->Write("orvik.device", "warning", "cannot open /dev/hidraw3: Permission denied (13)");
    // The escapes are UTF-8 for two letters beyond ASCII, which have to come back byte for byte.
    log->Write("orvik.job", "debug", "frame 12 of 40: gr\xC3\xBC\xC3\x9F");
    log->Flush();
    const std::string text = ReadText(log->Path());
    // Must match the whole line: a UTC time with milliseconds, the category, the level and the
    // text. The dot matches no carriage return, so a CRLF line end would fail too.
    const std::regex line(R"(20\d\d-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (\S+) (\S+): (.*))");
    std::istringstream lines(text);
    std::vector<std::string> seen;
    for (std::string each; std::getline(lines, each);) {
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(each, parts, line)) << each;
        seen.push_back(parts[1].str() + "|" + parts[2].str() + "|" + parts[3].str());
    }
    // Comparing the whole list also catches lines out of order and lines that nobody wrote.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "orvik.device|warning|cannot open /dev/hidraw3: Permission denied (13)",
                        "orvik.job|debug|frame 12 of 40: gr\xC3\xBC\xC3\x9F"}));
    EXPECT_EQ(log->Error(), 0);
}

TEST_F(RunLogTest, TwentyOneRunsLeaveTheLastTwenty) {
    std::vector<fs::path> started;
    for (int run = 0; run < 21; ++run) {
        std::string why;
        // The log lives for one round, so each run is closed before the next one starts.
        const std::unique_ptr<Flow::RunLog> log = Flow::RunLog::Start(folder_, "OrvikFlasher", why);
        ASSERT_NE(log, nullptr) << why;
        log->Write("orvik.app", "info", "run " + std::to_string(run));
        started.push_back(log->Path());
    }
    // Its name is not a run's, so it must neither be listed among the runs nor be removed with
    // them.
    std::ofstream(folder_ / "notes.txt") << "not a run's log";
    std::string why;
    const std::unique_ptr<Flow::RunLog> last = Flow::RunLog::Start(folder_, "OrvikFlasher", why);
    ASSERT_NE(last, nullptr) << why;
    started.push_back(last->Path());
    // The writer removes the old runs; a flush waits for it.
    last->Flush();
    const std::vector<fs::path> kept = Flow::RunLogFiles(folder_);
    // 22 starts: the first two are gone, the other file stays.
    EXPECT_EQ(kept, std::vector<fs::path>(started.begin() + 2, started.end()));
    EXPECT_TRUE(fs::exists(folder_ / "notes.txt"));
}

TEST_F(RunLogTest, OldRunsGoUntilAllFitTheSizeLimit) {
    // Six old runs and a new one stay far below 20 files, so here the 40000 bytes decide what
    // goes.
    const Flow::RunLogLimits limits{20, 40000, 1u << 20};
    for (int run = 0; run < 6; ++run) {
        WriteOldRun(folder_, run, 9000);
    }
    std::string why;
    std::unique_ptr<Flow::RunLog> log = Flow::RunLog::Start(folder_, "orvikflash", why, limits);
    ASSERT_NE(log, nullptr) << why;
    log->Flush();
    // This run may fill a quarter: the old ones keep 30000 bytes at most, three of them.
    std::vector<fs::path> kept = Flow::RunLogFiles(folder_);
    // The old runs hold 54000 bytes. Three of them make 27000 and fit into 30000, a fourth would
    // make 36000. So 0, 1 and 2 go, and 3, 4 and 5 stay beside the new run.
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(NameOf(kept[0]), "20260101-000003-000-orvikflash.log");
    // A run that logs more than its share stops at it and says so.
    const std::string text(100, 'y');
    // The text alone comes to 20000 bytes, twice the 10000 that are this run's quarter.
    for (int line = 0; line < 200; ++line) {
        log->Write("orvik.job", "debug", text);
    }
    log->Flush();
    EXPECT_LE(TotalSize(Flow::RunLogFiles(folder_)), limits.bytes);
    // A lower bound as well, so that a log which stops long before its share is used up fails.
    EXPECT_GE(fs::file_size(log->Path()), 9000u);
    EXPECT_NE(ReadText(log->Path()).find("the log file is full"), std::string::npos);
    // Closes the full run before the next start. With the three old ones it brings the earlier
    // runs to at least 36000 bytes, above the 30000 they may keep.
    log.reset();
    // The next start makes room again: the full run is one of the oldest now.
    log = Flow::RunLog::Start(folder_, "orvikflash", why, limits);
    ASSERT_NE(log, nullptr) << why;
    log->Flush();
    EXPECT_LE(TotalSize(Flow::RunLogFiles(folder_)), limits.bytes);
}

// The name becomes part of the test's name, so it may hold letters and digits only. A plain
// function pointer takes no lambda with captures, hence the base folder as an argument.
struct UnwritableCase {
    const char* name;
    // Makes the folder that cannot be written, under the test's folder.
    fs::path (*make)(const fs::path& base);
};

const UnwritableCase kUnwritable[] = {
    {"AFileWhereTheFolderShouldBe",
     [](const fs::path& base) {
         std::ofstream(base / "orvikflasher") << "a file";
         return base / "orvikflasher";
     }},
    {"AFileWhereAParentShouldBe",
     [](const fs::path& base) {
         std::ofstream(base / "state") << "a file";
         return base / "state" / "orvikflasher";
     }},
    {"NoFolderAtAll", [](const fs::path&) { return fs::path(); }},
#if !defined(_WIN32)
    // A folder no one may make, root included.
    {"AFolderInProc", [](const fs::path&) { return fs::path("/proc/self/orvikflasher"); }},
#endif
};

class RunLogUnwritableTest : public RunLogTest,
                             public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(RunLogUnwritableTest, GivesNoLogAndSaysWhy) {
    const fs::path folder = GetParam().make(folder_);
    std::string why;
    EXPECT_EQ(Flow::RunLog::Start(folder, "orvikflash", why), nullptr);
    EXPECT_FALSE(why.empty());
    // An empty folder has no path that the message could name, so there it is enough that a reason
    // is given.
    if (!folder.empty()) {
        EXPECT_NE(why.find(folder.string()), std::string::npos) << why;
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, RunLogUnwritableTest, ::testing::ValuesIn(kUnwritable),
                         [](const auto& param) { return std::string(param.param.name); });

// The folder the environment names, as the platform's conventions have it.
struct LogFolderCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> environment; // nullptr: unset
    const char* folder;                                           // "" for none
};

#if defined(_WIN32)
const LogFolderCase kLogFolders[] = {
    {"LocalAppData",
     {{"LOCALAPPDATA", "C:\\Users\\ann\\AppData\\Local"}},
     "C:\\Users\\ann\\AppData\\Local\\OrvikFlasher\\logs"},
    {"NoLocalAppData", {{"LOCALAPPDATA", nullptr}}, ""},
};

void SetVariable(const char* name, const char* value) {
    // On Windows an empty value removes the variable, so nullptr and "" both leave it unset.
    _putenv_s(name, value != nullptr ? value : "");
}
#else
const LogFolderCase kLogFolders[] = {
    {"StateHome",
     {{"XDG_STATE_HOME", "/var/ann/state"}, {"HOME", "/home/ann"}},
     "/var/ann/state/orvikflasher"},
    {"StateHomeUnset",
     {{"XDG_STATE_HOME", nullptr}, {"HOME", "/home/ann"}},
     "/home/ann/.local/state/orvikflasher"},
    // The base directories take a relative path for unset.
    {"StateHomeRelative",
     {{"XDG_STATE_HOME", "state"}, {"HOME", "/home/ann"}},
     "/home/ann/.local/state/orvikflasher"},
    {"NoHome", {{"XDG_STATE_HOME", nullptr}, {"HOME", nullptr}}, ""},
};

void SetVariable(const char* name, const char* value) {
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}
#endif

// Sets a case's variables before the test and puts the old values back after it, so that no case
// sees another's environment. A case should name a variable once: values are restored in the order
// they were saved, and the last one would win.
class LogFolderTest : public ::testing::TestWithParam<LogFolderCase> {
protected:
    void SetUp() override {
        for (const auto& [name, value] : GetParam().environment) {
            const char* old = std::getenv(name);
            // Copied before the variable is changed, since getenv's pointer need not outlive that.
            // nullopt keeps a variable that was unset apart from one that was empty.
            saved_.emplace_back(name,
                                old != nullptr ? std::optional<std::string>(old) : std::nullopt);
            SetVariable(name, value);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            SetVariable(name.c_str(), value ? value->c_str() : nullptr);
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_P(LogFolderTest, FollowsThePlatformsConvention) {
    EXPECT_EQ(Host::LogFolder(), fs::path(GetParam().folder));
}

INSTANTIATE_TEST_SUITE_P(Environments, LogFolderTest, ::testing::ValuesIn(kLogFolders),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace flowtest
