// What the commands of orvikflash share inside the tool: its name, the parsed command line, its
// two streams, paths as UTF-8, the exit codes of the flows' ends and the check of the command
// line's files. The tool's interface is OrvikFlashTool.h; this header is the cli files' own.
#pragma once

#include "OrvikFlashTool.h"

#include <flow/FlowCheck.h>
#include <flow/FlowInstall.h>
#include <flow/FlowJob.h>
#include <flow/FlowLog.h>
#include <flow/HostSystem.h>
#include <flow/RunLog.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace OrvikFlash {

inline constexpr char kToolName[] = "orvikflash";

// The run log's categories: the tool's own messages, and the flows' lines.
inline constexpr char kToolCategory[] = "orvik.tool";
inline constexpr char kFlowCategory[] = "orvik.flow";

// The command line as parsed.
struct Options {
    std::string command;
    std::optional<std::string> package;
    bool json = false;
    bool verbose = false;
    // The cooler `flash` is for: its port, serial or device path.
    std::optional<std::string> cooler;
    // Whether `flash` waits for the cooler to come back from its reset, and how long.
    bool waitInstall = false;
    int waitInstallSeconds = 0;
    // Where the traffic with the cooler is recorded, and whether data frames are kept whole.
    std::optional<std::string> record;
    bool recordFull = false;
    // The station's.
    bool once = false;
    bool force = false;
    // Whether the station, run once, waits for the coolers sent to come back, and how long.
    bool verify = false;
    int verifySeconds = 0;
    std::optional<std::string> report;
    // The zip `diagnose` writes.
    std::optional<std::string> bundle;
};

// The tool's two streams: a person's messages, and with --json the object for a script.
class Io {
public:
    Io(std::ostream& out, std::ostream& err, const Options& options, Flow::RunLog* runLog)
        : out_(out), err_(err), json_(options.json), verbose_(options.verbose), runLog_(runLog) {}

    std::ostream& Out() const { return out_; }
    // With --json, standard output carries the object alone.
    std::ostream& Human() const { return json_ ? err_ : out_; }
    bool Json() const { return json_; }
    Flow::RunLog* RunLog() const { return runLog_; }

    void Complain(const std::string& text, const std::string& detail = {}) const {
        err_ << kToolName << ": " << text << '\n';
        if (!detail.empty()) {
            err_ << kToolName << ": " << detail << '\n';
        }
        if (runLog_ != nullptr) {
            runLog_->Write(kToolCategory, "error", detail.empty() ? text : text + " " + detail);
        }
    }

    // The flows' lines: on standard error with --verbose; in the run log always, their details
    // with --verbose only.
    Flow::LogSink Log() const {
        if (!verbose_ && runLog_ == nullptr) {
            return {};
        }
        return [&err = err_, verbose = verbose_, runLog = runLog_](Flow::Severity severity,
                                                                   const std::string& line) {
            if (verbose) {
                err << kToolName << ": " << line << '\n';
            }
            if (runLog != nullptr && (verbose || severity != Flow::Severity::Detail)) {
                runLog->Write(kFlowCategory, Flow::LevelName(severity), line);
            }
        };
    }

private:
    std::ostream& out_;
    std::ostream& err_;
    bool json_;
    bool verbose_;
    Flow::RunLog* runLog_;
};

// The package a command sends: the one named, or the one beside the tool.
std::filesystem::path PackagePath(const Options& options, const ToolContext& context);

// The exit code a cooler's access, a job's end and an install's end each give.
int ExitCodeOf(Flow::Access access);
int ExitCodeOf(Flow::JobEnd end);
int ExitCodeOf(Flow::InstallEnd end);

// Whether the command line's files fit together, said when they do not. Asked before any file
// is written, and again once the tool has created its own: a package that did not exist may be
// the file the tool has just created under another name.
bool FilesFit(const Io& io, const Options& options, const ToolContext& context);

// Why a recording could not start: the system's words, or plainer ones for a file that is there
// and not a regular one (a FIFO, a device).
std::string RecordingRefusal(const std::string& path, int error);

} // namespace OrvikFlash
