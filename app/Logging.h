// The program's log categories. Warnings show by default; for a bug report, turn on the details
// with QT_LOGGING_RULES="orvik.*=true".
#pragma once

#include <QLoggingCategory>

#include <filesystem>
#include <memory>
#include <string>

// Opening the cooler and the device check's exchanges.
Q_DECLARE_LOGGING_CATEGORY(lcDevice)
// The flash job: the package it looked at, its checks and the upload.
Q_DECLARE_LOGGING_CATEGORY(lcJob)
// The program's own machinery: start-up and the hand-over between its threads.
Q_DECLARE_LOGGING_CATEGORY(lcApp)

namespace Flow {
class RunLog;
}

// This run's log file, empty when there is none; and the wait until every message logged so far
// is in it, nothing when there is none. Any thread, while the FileLogging lives.
std::filesystem::path RunLogPath();
void FlushRunLog();

// While it lives, every message the program logs goes to this run's log file in `folder` too,
// as Qt's rules let it through (QT_LOGGING_RULES="orvik.*=true" for the details). A folder that
// cannot be written leaves the log on standard error, with one warning there. The file starts
// with `heading`.
class FileLogging {
public:
    FileLogging(const std::filesystem::path& folder, const std::string& heading);
    ~FileLogging();
    FileLogging(const FileLogging&) = delete;
    FileLogging& operator=(const FileLogging&) = delete;

    // This run's log; null when it could not be started.
    Flow::RunLog* Log() const { return m_pLog.get(); }

private:
    std::unique_ptr<Flow::RunLog> m_pLog;
    QtMessageHandler m_previous = nullptr;
};
