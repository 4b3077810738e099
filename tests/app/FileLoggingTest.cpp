// The program's messages in its run log: the categories and levels Qt lets through, on any
// thread, and a folder the log cannot be written to.
#include "AppTestSupport.h"

#include "Logging.h"

#include <flow/RunLog.h>

#include <QLoggingCategory>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace apptest {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they were written. A file that cannot be opened gives an empty
// string, so a missing log shows up as failed searches rather than as an exception.
std::string ReadText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

class FileLoggingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run side by side in separate folders;
        // clearing the folder first covers a process id that comes round again.
        m_folder = fs::temp_directory_path() /
                   ("orvik-app-log-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    void TearDown() override {
        // Filter rules hold for the whole process, so the debug rule a test sets must not outlive
        // it.
        QLoggingCategory::setFilterRules(QString());
        fs::remove_all(m_folder);
    }
    fs::path m_folder;
};

TEST_F(FileLoggingTest, TheMessagesQtLetsThroughGoToTheFileWithCategoryAndLevel) {
    fs::path path;
    {
        const FileLogging logging(m_folder / "orvikflasher", "OrvikFlasher 1.0, Qt 6");
        ASSERT_NE(logging.Log(), nullptr);
        path = logging.Log()->Path();
        EXPECT_TRUE(path.filename().string().ends_with("-OrvikFlasher.log")) << path;
        qCWarning(lcDevice) << "cannot open /dev/hidraw3";
        // Sent before the rule below switches debug on for this category, so it must not reach the
        // file, while the thread's message after the rule must.
        qCDebug(lcJob) << "hidden detail";
        QLoggingCategory::setFilterRules(QStringLiteral("orvik.*.debug=true"));
        // Joining before the flush makes sure the message has been logged. The two escaped letters
        // are expected in the file as the UTF-8 bytes C3 BC and C3 9F.
        std::thread([] { qCDebug(lcJob).noquote() << "frame 3 of 9, gr\u00fc\u00df"; }).join();
        logging.Log()->Flush();
    }
    const std::string text = ReadText(path);
    for (const char* part : {"Z orvik.app info: OrvikFlasher 1.0, Qt 6\n",
                             "Z orvik.device warning: cannot open /dev/hidraw3\n",
                             "Z orvik.job debug: frame 3 of 9, gr\xC3\xBC\xC3\x9F\n"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
    EXPECT_EQ(text.find("hidden detail"), std::string::npos) << text;
}

TEST_F(FileLoggingTest, AFolderThatCannotBeWrittenGivesNoLogAndLeavesQtsHandler) {
    // A regular file under the folder's name stops the folder from being made whatever rights the
    // test runs with. The temporary stream closes at the end of the statement.
    std::ofstream(m_folder / "orvikflasher") << "a file where the folder should be";
    // Qt hands out the current handler only in exchange for another, so it is swapped out and put
    // straight back; the same is done below while the logging object lives.
    const QtMessageHandler before = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(before);
    {
        const FileLogging logging(m_folder / "orvikflasher", "OrvikFlasher");
        EXPECT_EQ(logging.Log(), nullptr);
        const QtMessageHandler during = qInstallMessageHandler(nullptr);
        qInstallMessageHandler(during);
        EXPECT_EQ(during, before);
    }
    EXPECT_TRUE(fs::is_regular_file(m_folder / "orvikflasher"));
}

} // namespace
} // namespace apptest
