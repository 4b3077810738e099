#include "OrvikFlashTool.h"

#include "ProgressDisplay.h"
#include "StationReports.h"
#include "ToolReports.h"

#include <flow/FlowCheck.h>
#include <flow/FlowJob.h>
#include <flow/FlowTexts.h>
#include <flow/HostSystem.h>
#include <flow/Recorder.h>
#include <flow/Station.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <system_error>

namespace OrvikFlash {
namespace {

constexpr char kToolName[] = "orvikflash";

struct Options {
    std::string command;
    std::optional<std::string> package;
    bool json = false;
    bool verbose = false;
    // Where the traffic with the cooler is recorded, and whether data frames are kept whole.
    std::optional<std::string> record;
    bool recordFull = false;
    // The station's.
    bool once = false;
    bool force = false;
    std::optional<std::string> report;
};

// The object `--json` prints once the command is over, if it prints one.
using JsonReport = std::optional<nlohmann::ordered_json>;

// The tool's two streams: a person's messages, and with --json the object for a script.
class Io {
public:
    Io(std::ostream& out, std::ostream& err, const Options& options)
        : out_(out), err_(err), json_(options.json), verbose_(options.verbose) {}

    std::ostream& Out() const { return out_; }
    // With --json, standard output carries the object alone.
    std::ostream& Human() const { return json_ ? err_ : out_; }
    bool Json() const { return json_; }

    void Complain(const std::string& text, const std::string& detail = {}) const {
        err_ << kToolName << ": " << text << '\n';
        if (!detail.empty()) {
            err_ << kToolName << ": " << detail << '\n';
        }
    }

    Flow::LogSink Log() const {
        if (!verbose_) {
            return {};
        }
        return [&err = err_](Flow::Severity, const std::string& line) {
            err << kToolName << ": " << line << '\n';
        };
    }

private:
    std::ostream& out_;
    std::ostream& err_;
    bool json_;
    bool verbose_;
};

// The tool's arguments and outputs are UTF-8 on every platform; on Windows a path's own narrow
// strings are not.
std::filesystem::path PathFromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string Utf8Text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

int ExitCodeOf(Flow::Access access) {
    switch (access) {
    case Flow::Access::Ready:
        return kExitDone;
    case Flow::Access::NoPermission:
    case Flow::Access::Busy:
        return kExitNoAccess;
    case Flow::Access::Absent:
    case Flow::Access::Unusable:
        break;
    }
    return kExitNoCooler;
}

int ExitCodeOf(Flow::JobEnd end) {
    switch (end) {
    case Flow::JobEnd::PackageLost:
    case Flow::JobEnd::PackageUnreadable:
    case Flow::JobEnd::PackageTooLarge:
    case Flow::JobEnd::PackageReadFailed:
        return kExitPackage;
    case Flow::JobEnd::NoSpace:
        return kExitNoSpace;
    case Flow::JobEnd::Cancelled:
        return kExitInterrupted;
    case Flow::JobEnd::SendFailed:
        return kExitTransfer;
    case Flow::JobEnd::Sent:
        break;
    }
    return kExitDone;
}

// Done when one cooler can be used; otherwise the reason of the most promising one.
int ListExitCode(const std::vector<Flow::CoolerState>& coolers) {
    int code = kExitNoCooler;
    for (const Flow::CoolerState& cooler : coolers) {
        if (cooler.access == Flow::Access::Ready) {
            return kExitDone;
        }
        if (ExitCodeOf(cooler.access) == kExitNoAccess) {
            code = kExitNoAccess;
        }
    }
    return code;
}

int List(const Io& io, JsonReport& report) {
    const std::vector<Flow::CoolerState> coolers = Flow::CheckEveryProduct(io.Log());
    const int code = ListExitCode(coolers);
    if (io.Json()) {
        nlohmann::ordered_json entries = nlohmann::ordered_json::array();
        for (const Flow::CoolerState& cooler : coolers) {
            entries.push_back(CoolerJson(cooler));
        }
        report = {{"coolers", entries}, {"exitCode", code}};
        return code;
    }
    if (coolers.empty()) {
        io.Out() << Flow::kTextNoDevice << '\n';
    }
    for (const Flow::CoolerState& cooler : coolers) {
        io.Out() << CoolerLine(cooler) << '\n';
    }
    return code;
}

const char* ResultOf(const Flow::CoolerState& cooler) {
    return cooler.access == Flow::Access::Absent ? "no-cooler" : AccessName(cooler.access);
}

// What `flash --json` prints: what the run learnt and why it ended; what was not asked is left out.
nlohmann::ordered_json FlashJson(const char* result, int code, const std::string& status,
                                 const Flow::CoolerState& cooler, const std::string& package,
                                 const Flow::JobOutcome* outcome) {
    nlohmann::ordered_json report = {{"result", result},
                                     {"exitCode", code},
                                     {"status", status},
                                     {"cooler", CoolerJson(cooler)},
                                     {"package", {{"path", package}}}};
    if (outcome != nullptr && outcome->packageSize) {
        report["package"]["bytes"] = *outcome->packageSize;
    }
    report["package"]["nameOnCooler"] = Flow::kPackageName;
    if (outcome != nullptr && outcome->freeStorage) {
        report["freeBytes"] = *outcome->freeStorage;
    }
    report["failure"] = FailureJson(outcome != nullptr ? outcome->failure : cooler.failure);
    return report;
}

void SayCooler(const Io& io, const Flow::CoolerState& cooler) {
    io.Human() << "Cooler " << ProductText(cooler.productId) << ": " << cooler.status << '\n';
}

void SayInterrupted(const Io& io, const Cooler::Failure& failure) {
    if (failure.frame <= 0) {
        io.Complain("Stopped by Ctrl-C before anything was sent.");
        return;
    }
    io.Complain("Upload stopped by Ctrl-C at frame " + std::to_string(failure.frame) + " of " +
                    std::to_string(failure.frames) + ".",
                "The cooler holds part of the package: unplug it and plug it in again, then "
                "flash again.");
}

void SayOutcome(const Io& io, const Flow::JobOutcome& outcome, const std::string& package) {
    if (outcome.Succeeded()) {
        io.Human() << outcome.text << '\n';
    } else if (outcome.end == Flow::JobEnd::Cancelled) {
        SayInterrupted(io, outcome.failure);
    } else {
        io.Complain(outcome.text, JobDetail(outcome, package));
    }
}

int RefuseFlash(const Io& io, const Flow::CoolerState& cooler, const std::string& package,
                JsonReport& report) {
    const int code = ExitCodeOf(cooler.access);
    io.Complain(cooler.status, RefusalDetail(cooler));
    if (io.Json()) {
        report = FlashJson(ResultOf(cooler), code, cooler.status, cooler, package, nullptr);
    }
    return code;
}

// The program's job with the tool's progress display.
Flow::JobOutcome RunJob(const Io& io, const Cooler::Link& cooler, const std::filesystem::path& path,
                        const ToolContext& context) {
    std::optional<ProgressDisplay> display;
    const bool terminal = io.Json() ? context.errIsTerminal : context.outIsTerminal;
    Flow::JobHooks hooks;
    hooks.log = io.Log();
    hooks.cancel = context.interrupted;
    hooks.powerLockHolder = "orvikflash";
    hooks.onUploadStart = [&](std::uintmax_t size) {
        io.Human() << "Sending " << Utf8Text(path) << " (" << size << " bytes) as "
                   << Flow::kPackageName << '\n';
        display.emplace(io.Human(), terminal, context.terminalEscapes, context.columns, size,
                        [] { return std::chrono::steady_clock::now(); });
    };
    hooks.onProgress = [&display](double percent) { display->Update(percent); };
    const Flow::JobOutcome outcome = Flow::FlashPackage(cooler, path, hooks);
    if (display) {
        display->Finish();
    }
    return outcome;
}

int Flash(const Io& io, const Options& options, const ToolContext& context, JsonReport& report) {
    std::optional<Host::InterruptCatcher> catcher;
    if (context.catchInterrupts && context.interrupted != nullptr) {
        catcher.emplace(*context.interrupted);
    }
    const std::filesystem::path path =
        options.package ? PathFromUtf8(*options.package) : context.defaultPackage;
    // The cooler stays open until the command ends.
    const Flow::CoolerCheck check = Flow::CheckCooler(Flow::Detail::Banner, io.Log());
    const Flow::CoolerState& cooler = check.state;
    if (!cooler.BeginEnabled()) {
        return RefuseFlash(io, cooler, Utf8Text(path), report);
    }
    SayCooler(io, cooler);
    const Flow::JobOutcome outcome = RunJob(io, check.cooler, path, context);
    SayOutcome(io, outcome, Utf8Text(path));
    const int code = ExitCodeOf(outcome.end);
    if (io.Json()) {
        report = FlashJson(JobEndName(outcome.end), code, outcome.text, cooler, Utf8Text(path),
                           &outcome);
    }
    return code;
}

// The exit code `flash` would have ended with for this cooler.
int ExitCodeOf(const Flow::StationEnd& end) {
    switch (end.verdict) {
    case Flow::StationVerdict::Newest:
        return kExitDone;
    case Flow::StationVerdict::VersionUnknown:
        // A cooler that cannot be used as it answers.
        return kExitNoCooler;
    case Flow::StationVerdict::Refused:
        return ExitCodeOf(end.state.access);
    case Flow::StationVerdict::Flashed:
        break;
    }
    return ExitCodeOf(end.job.end);
}

// What the station shows and writes as it runs: a board on a terminal, a line per event
// elsewhere, with --json an object per cooler, with --report a CSV row per cooler.
class StationOutput {
public:
    StationOutput(const Io& io, const ToolContext& context, std::string package,
                  std::ofstream* report)
        : io_(io), package_(std::move(package)), report_(report) {
        const bool terminal = io.Json() ? context.errIsTerminal : context.outIsTerminal;
        if (terminal && context.terminalEscapes) {
            board_.emplace(io.Human(), context.columns,
                           [] { return std::chrono::steady_clock::now(); });
        }
    }

    void Found(const Flow::StationCooler& cooler) {
        ++counts_.inProgress;
        if (board_) {
            board_->Found(cooler);
            return;
        }
        io_.Human() << StationName(cooler) << ": cooler " << ProductText(cooler.productId)
                    << ", firmware "
                    << (cooler.firmwareBefore.empty() ? "unknown" : cooler.firmwareBefore) << '\n'
                    << std::flush;
    }

    void UploadStart(const Flow::StationCooler& cooler, std::uintmax_t size) {
        if (board_) {
            board_->UploadStart(cooler, size);
            return;
        }
        io_.Human() << StationName(cooler) << ": sending " << package_ << " (" << size
                    << " bytes) as " << Flow::kPackageName << '\n'
                    << std::flush;
    }

    void Progress(const Flow::StationCooler& cooler, double percent) {
        if (board_) {
            board_->Progress(cooler, percent);
        }
    }

    void End(const Flow::StationEnd& end) {
        const int code = ExitCodeOf(end);
        highest_ = std::max(highest_, code);
        Count(end);
        const std::string text = StationEndText(end, package_);
        if (board_) {
            board_->End(end, text, counts_);
        } else {
            io_.Human() << StationName(end.cooler) << ": " << StationResultName(end) << ": " << text
                        << '\n'
                        << std::flush;
        }
        if (io_.Json()) {
            io_.Out() << JsonText(StationEndJson(end, code)) << '\n' << std::flush;
        }
        if (report_ != nullptr) {
            *report_ << StationCsvRow(end, code) << std::flush;
        }
    }

    // Done when every cooler was flashed or on the newest firmware; otherwise the highest code
    // a cooler would have got from `flash`. A station that met no cooler ends as `flash` does
    // without one.
    int Finish(const Flow::StationTotals& totals) {
        int code = highest_;
        if (totals.stopped) {
            code = kExitInterrupted;
        } else if (totals.coolers == 0) {
            code = kExitNoCooler;
        }
        if (!board_) {
            io_.Human() << SummaryText(counts_) << '\n';
        }
        if (io_.Json()) {
            const nlohmann::ordered_json summary = {{"summary",
                                                     {{"done", counts_.done},
                                                      {"skipped", counts_.skipped},
                                                      {"failed", counts_.failed},
                                                      {"interrupted", totals.stopped},
                                                      {"exitCode", code}}}};
            io_.Out() << JsonText(summary) << '\n';
        }
        return code;
    }

private:
    void Count(const Flow::StationEnd& end) {
        if (end.verdict != Flow::StationVerdict::Refused) {
            --counts_.inProgress;
        }
        if (end.verdict == Flow::StationVerdict::Newest) {
            ++counts_.skipped;
        } else if (StationEndedWell(end)) {
            ++counts_.done;
        } else {
            ++counts_.failed;
        }
    }

    const Io& io_;
    std::string package_;
    std::ofstream* report_;
    std::optional<StationBoard> board_;
    StationCounts counts_;
    int highest_ = kExitDone;
};

// The CSV report, appended to; its header only when the file is new or empty.
bool OpenReport(const Io& io, const std::string& path, std::ofstream& report) {
    const std::filesystem::path file = PathFromUtf8(path);
    std::error_code error;
    const bool fresh = !std::filesystem::exists(file, error) ||
                       std::filesystem::file_size(file, error) == 0 || error;
    report.open(file, std::ios::binary | std::ios::app);
    if (!report) {
        io.Complain("Cannot write the report to " + path + ".");
        return false;
    }
    if (fresh) {
        report << StationCsvHeader() << std::flush;
    }
    return true;
}

int Station(const Io& io, const Options& options, const ToolContext& context) {
    std::ofstream report;
    if (options.report && !OpenReport(io, *options.report, report)) {
        return kExitUsage;
    }
    std::optional<Host::InterruptCatcher> catcher;
    if (context.catchInterrupts && context.interrupted != nullptr) {
        catcher.emplace(*context.interrupted);
    }
    const std::filesystem::path path =
        options.package ? PathFromUtf8(*options.package) : context.defaultPackage;
    StationOutput output(io, context, Utf8Text(path), options.report ? &report : nullptr);
    Flow::StationOptions station;
    station.package = path;
    station.once = options.once;
    station.force = options.force;
    station.stop = context.interrupted;
    station.log = io.Log();
    station.powerLockHolder = kToolName;
    Flow::StationEvents events;
    events.onFound = [&](const Flow::StationCooler& cooler) { output.Found(cooler); };
    events.onUploadStart = [&](const Flow::StationCooler& cooler, std::uintmax_t size) {
        output.UploadStart(cooler, size);
    };
    events.onProgress = [&](const Flow::StationCooler& cooler, double percent) {
        output.Progress(cooler, percent);
    };
    events.onEnd = [&](const Flow::StationEnd& end) { output.End(end); };
    return output.Finish(Flow::RunStation(station, events));
}

// Why a recording could not start: the system's words, or plainer ones for a file that is there
// and not a regular one (a FIFO, a device).
std::string RecordingRefusal(const std::string& path, int error) {
    std::error_code statusError;
    const std::filesystem::file_status status =
        std::filesystem::status(PathFromUtf8(path), statusError);
    if (!statusError && std::filesystem::exists(status) &&
        !std::filesystem::is_regular_file(status)) {
        return "not a regular file";
    }
    return std::system_category().message(error) + " (" + std::to_string(error) + ")";
}

// A recording that could not be written whole is said, and in the JSON; the command's own exit
// code stands.
void EndRecording(const Io& io, Flow::Recorder& recording, const std::string& path,
                  JsonReport& report) {
    recording.End();
    const int error = recording.Error();
    const std::string reason =
        std::system_category().message(error) + " (" + std::to_string(error) + ")";
    if (error != 0) {
        io.Complain("The recording " + path + " is incomplete: " + reason + ".");
    }
    if (!report) {
        return;
    }
    nlohmann::ordered_json entry = {{"path", path}, {"complete", error == 0}};
    if (error != 0) {
        entry["error"] = error;
        entry["description"] = std::system_category().message(error);
    }
    (*report)["recording"] = entry;
}

void AddCommonFlags(CLI::App& command, Options& options,
                    const char* json = "Print the result as one JSON object") {
    command.add_flag("--json", options.json, json);
    command.add_flag("-v,--verbose", options.verbose,
                     "Tell on standard error what is done and why something failed");
}

// Reads the command line into `options`; nothing when the tool is done (help, version, or an
// error already reported), with its exit code in `code`.
bool ParseCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                      Options& options, int& code) {
    CLI::App app("Uploads a firmware package to an Orvik USB liquid cooler.", kToolName);
    app.set_version_flag("--version", std::string(kToolName) + " " + ORVIK_VERSION);
    // Paths are never options: on Windows CLI11 would take "/fw/x.pkg" for an option and a file
    // called "/v" for --verbose. The commands made below inherit this.
    app.allow_windows_style_options(false);
    app.require_subcommand(1);
    app.footer(ExitCodesText());
    // Given before or after the command.
    app.fallthrough();
    CLI::Option* record =
        app.add_option("--record", options.record,
                       "Record the traffic with the cooler to FILE (JSON Lines), for a bug report");
    record->type_name("FILE");
    app.add_flag("--record-full", options.recordFull,
                 "Keep every data frame in the recording, not only their count and digest")
        ->needs(record);
    CLI::App* list = app.add_subcommand("list", "List the coolers present and their state");
    AddCommonFlags(*list, options);
    CLI::App* flash =
        app.add_subcommand("flash", "Upload a package to the cooler; it is stored as ITEPKG03.PKG");
    flash->add_option("PACKAGE", options.package,
                      "The package (default: ITEPKG03.PKG beside orvikflash)");
    AddCommonFlags(*flash, options);
    CLI::App* station = app.add_subcommand(
        "station", "Flash every cooler present and every one plugged in, several at once, "
                   "until Ctrl-C");
    station->add_option("PACKAGE", options.package,
                        "The package (default: ITEPKG03.PKG beside orvikflash)");
    station->add_flag("--once", options.once, "Flash the coolers present at the start, then end");
    station->add_flag(
        "--force", options.force,
        "Flash coolers on the newest firmware too, and those that did not tell theirs");
    station
        ->add_option("--report", options.report,
                     "Append a CSV row to FILE for each cooler as it is done")
        ->type_name("FILE");
    AddCommonFlags(*station, options,
                   "Print JSON Lines: an object per cooler as it is done, then a summary");

    std::vector<const char*> argv{kToolName};
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& error) {
        code = app.exit(error, out, err) == 0 ? kExitDone : kExitUsage;
        return false;
    }
    options.command = app.get_subcommands().front()->get_name();
    return true;
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const ToolContext& context) {
    Options options;
    int code = kExitDone;
    if (!ParseCommandLine(args, out, err, options, code)) {
        return code;
    }
    const Io io(out, err, options);
    std::unique_ptr<Flow::Recorder> recording;
    if (options.record) {
        int error = 0;
        recording = Flow::Recorder::Start(
            PathFromUtf8(*options.record),
            {std::string(kToolName) + " " + ORVIK_VERSION, options.recordFull}, error);
        if (!recording) {
            io.Complain("Cannot record to " + *options.record + ": " +
                        RecordingRefusal(*options.record, error) + ".");
            return kExitUsage;
        }
    }
    // The command's cooler is closed when it returns; the recording ends after it.
    JsonReport report;
    if (options.command == "list") {
        code = List(io, report);
    } else if (options.command == "station") {
        code = Station(io, options, context);
    } else {
        code = Flash(io, options, context, report);
    }
    if (recording) {
        EndRecording(io, *recording, *options.record, report);
    }
    if (report) {
        io.Out() << JsonText(*report) << '\n';
    }
    return code;
}

} // namespace

std::string ExitCodesText() {
    std::string text = "Exit codes:";
    for (const ExitCodeMeaning& entry : kExitCodeMeanings) {
        const std::string code = std::to_string(entry.code);
        text += "\n  " + code + std::string(5 - code.size(), ' ') + entry.meaning;
    }
    return text;
}

ToolContext ContextFromHost(std::atomic<bool>& interrupted) {
    ToolContext context;
    context.outIsTerminal = Host::IsTerminal(stdout);
    context.errIsTerminal = Host::IsTerminal(stderr);
    context.columns = Host::TerminalColumns(context.outIsTerminal ? stdout : stderr);
    context.interrupted = &interrupted;
    context.catchInterrupts = true;
    context.defaultPackage = Flow::ProgramFolderPath(Flow::kPackageName);
    return context;
}

int RunOrvikFlash(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                  const ToolContext& context) {
    try {
        return Run(args, out, err, context);
    } catch (const std::exception& error) {
        err << kToolName << ": " << error.what() << '\n';
    }
    return kExitInternal;
}

} // namespace OrvikFlash
