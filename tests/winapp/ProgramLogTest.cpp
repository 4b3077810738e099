// The window's log file: its lines with category and level, and a folder it cannot write.
#include "ProgramLog.h"

#include <flow/RunLog.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder of its own; the process id and the test's name keep test
// programs running side by side apart.
class ProgramLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = fs::temp_directory_path() /
                   ("orvik-winapp-log-" + std::to_string(GetCurrentProcessId()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    // Runs after the test body, when its ProgramLog has been destroyed and no longer holds a file
    // in the folder.
    void TearDown() override { fs::remove_all(m_folder); }
    fs::path m_folder;
};

TEST_F(ProgramLogTest, TheWindowsLinesGoToThisRunsFile) {
    fs::path path;
    {
        // Neither subfolder exists yet, so the log has to create both. WriteLog is given no log
        // object: its lines reach this one while it lives, and the inner scope ends it before the
        // file is read.
        const WinApp::ProgramLog log(m_folder / L"OrvikFlasher" / L"logs", "OrvikFlasher 1.0");
        ASSERT_NE(log.Log(), nullptr);
        path = log.Log()->Path();
        WinApp::WriteLog("orvik.device", Flow::Severity::Warning, "cannot open the cooler");
        WinApp::WriteLog("orvik.job", Flow::Severity::Detail, "frame 3 of 9");
        log.Log()->Flush();
    }
    EXPECT_TRUE(path.filename().string().ends_with("-OrvikFlasher.log")) << path;
    // Binary mode keeps line ends as written, so a "\r\n" would not match the "\n" expected below.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    // The first line comes from the constructor's second argument, and Severity::Detail is written
    // as "debug".
    for (const char* part : {"Z orvik.app info: OrvikFlasher 1.0\n",
                             "Z orvik.device warning: cannot open the cooler\n",
                             "Z orvik.job debug: frame 3 of 9\n"}) {
        EXPECT_NE(text.str().find(part), std::string::npos) << part << "\n" << text.str();
    }
    // Once the log has ended, a line goes to the debugger's output alone.
    WinApp::WriteLog("orvik.device", Flow::Severity::Warning, "after the end");
}

TEST_F(ProgramLogTest, AFileWhereTheFolderShouldBeGivesNoLog) {
    // A plain file holds the folder's name, so the folder cannot be created; Log() is then null
    // and WriteLog still has to work.
    std::ofstream(m_folder / L"logs") << "a file";
    const WinApp::ProgramLog log(m_folder / L"logs", "OrvikFlasher");
    EXPECT_EQ(log.Log(), nullptr);
    WinApp::WriteLog("orvik.device", Flow::Severity::Warning, "still logged to the debugger");
}

} // namespace
