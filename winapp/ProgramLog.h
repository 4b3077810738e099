// The window's log: its lines go to the debugger's output (DebugView shows them), as the
// program has no console, and to this run's log file in %LOCALAPPDATA%\OrvikFlasher\logs.
#pragma once

#include <flow/FlowLog.h>

#include <filesystem>
#include <memory>
#include <string>

namespace Flow {
class RunLog;
}

namespace WinApp {

// While it lives, WriteLog writes to this run's file in `folder` too. A folder that cannot be
// written leaves the log on the debugger's output, with one warning there.
class ProgramLog {
public:
    ProgramLog(const std::filesystem::path& folder, const std::string& heading);
    ~ProgramLog();
    ProgramLog(const ProgramLog&) = delete;
    ProgramLog& operator=(const ProgramLog&) = delete;

    // This run's log; null when it could not be started.
    Flow::RunLog* Log() const { return log_.get(); }

private:
    std::unique_ptr<Flow::RunLog> log_;
};

// This run's log file, empty when there is none; and the wait until every line written so far is
// in it. Any thread, while the ProgramLog lives.
std::filesystem::path RunLogPath();
void FlushRunLog();

// One line of the window's log, in `category` ("orvik.device", ...).
void WriteLog(const char* category, Flow::Severity severity, const std::string& line);

} // namespace WinApp
