#include "ProgramLog.h"

#include <flow/HostWideText.h>
#include <flow/RunLog.h>

#include <windows.h>

#include <atomic>

namespace WinApp {
namespace {

constexpr char kProgramName[] = "OrvikFlasher";

std::atomic<Flow::RunLog*> g_runLog{nullptr};

void ToDebugger(const std::string& line) {
    OutputDebugStringW((Host::Utf16FromUtf8(line) + L"\n").c_str());
}

} // namespace

ProgramLog::ProgramLog(const std::filesystem::path& folder, const std::string& heading) {
    std::string why;
    log_ = Flow::RunLog::Start(folder, kProgramName, why);
    if (!log_) {
        ToDebugger(std::string("orvik.app: warning: ") + why + "; no log file for this run");
        return;
    }
    log_->OnFailure([](const std::string& line) { ToDebugger("orvik.app: warning: " + line); });
    log_->Write("orvik.app", "info", heading);
    g_runLog = log_.get();
}

// The window and its threads have ended by now: no line is on its way to the log.
ProgramLog::~ProgramLog() {
    g_runLog = nullptr;
}

std::filesystem::path RunLogPath() {
    const Flow::RunLog* log = g_runLog.load();
    return log != nullptr ? log->Path() : std::filesystem::path();
}

void FlushRunLog() {
    if (Flow::RunLog* log = g_runLog.load()) {
        log->Flush();
    }
}

void WriteLog(const char* category, Flow::Severity severity, const std::string& line) {
    ToDebugger(std::string(category) + ": " + line);
    if (Flow::RunLog* log = g_runLog.load()) {
        log->Write(category, Flow::LevelName(severity), line);
    }
}

} // namespace WinApp
