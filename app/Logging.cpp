#include "Logging.h"

#include <flow/RunLog.h>

#include <atomic>
#include <cstdio>

Q_LOGGING_CATEGORY(lcDevice, "orvik.device", QtWarningMsg)
Q_LOGGING_CATEGORY(lcJob, "orvik.job", QtWarningMsg)
Q_LOGGING_CATEGORY(lcApp, "orvik.app", QtWarningMsg)

namespace {
constexpr char kProgramName[] = "OrvikFlasher";

// The log the message handler writes to, and the handler it hands each message on to.
std::atomic<Flow::RunLog*> g_runLog{nullptr};
std::atomic<QtMessageHandler> g_previousHandler{nullptr};

const char* LevelOf(QtMsgType type) {
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        break;
    }
    return "fatal";
}

void WriteToRunLog(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (Flow::RunLog* log = g_runLog.load()) {
        const char* category = context.category != nullptr ? context.category : "default";
        log->Write(category, LevelOf(type), message.toUtf8().toStdString());
        if (type == QtFatalMsg)
            log->Flush();
    }
    if (const QtMessageHandler previous = g_previousHandler.load())
        previous(type, context, message);
}
} // namespace

std::filesystem::path RunLogPath() {
    const Flow::RunLog* log = g_runLog.load();
    return log != nullptr ? log->Path() : std::filesystem::path();
}

void FlushRunLog() {
    if (Flow::RunLog* log = g_runLog.load())
        log->Flush();
}

FileLogging::FileLogging(const std::filesystem::path& folder, const std::string& heading) {
    std::string why;
    m_pLog = Flow::RunLog::Start(folder, kProgramName, why);
    if (!m_pLog) {
        qCWarning(lcApp).noquote()
            << QString::fromStdString(why + "; the log goes to standard error only");
        return;
    }
    m_pLog->OnFailure([](const std::string& line) {
        std::fprintf(stderr, "%s: warning: %s\n", kProgramName, line.c_str());
    });
    m_pLog->Write("orvik.app", "info", heading);
    g_runLog = m_pLog.get();
    m_previous = qInstallMessageHandler(WriteToRunLog);
    g_previousHandler = m_previous;
}

// The program's threads have ended by now: no message is on its way to the log.
FileLogging::~FileLogging() {
    if (!m_pLog)
        return;
    qInstallMessageHandler(m_previous);
    g_runLog = nullptr;
}
