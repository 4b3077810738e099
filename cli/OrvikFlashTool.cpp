#include "OrvikFlashTool.h"

#include "ProgressDisplay.h"
#include "StationReports.h"
#include "ToolReports.h"

#include <flow/Diagnostics.h>
#include <flow/FlowCheck.h>
#include <flow/FlowInstall.h>
#include <flow/FlowJob.h>
#include <flow/FlowTexts.h>
#include <flow/HostSystem.h>
#include <flow/Recorder.h>
#include <flow/RunLog.h>
#include <flow/Station.h>
#include <flow/ToolFiles.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <system_error>

namespace OrvikFlash {
namespace {

constexpr char kToolName[] = "orvikflash";
// How long `flash --wait-install` waits for the cooler's return, unless told, and at most.
constexpr int kDefaultInstallWaitSeconds = 120;
constexpr int kMaxInstallWaitSeconds = 3600;

// The run log's categories: the tool's own messages, and the flows' lines.
constexpr char kToolCategory[] = "orvik.tool";
constexpr char kFlowCategory[] = "orvik.flow";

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

// The object `--json` prints once the command is over, if it prints one.
using JsonReport = std::optional<nlohmann::ordered_json>;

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

// The tool's arguments and outputs are UTF-8 on every platform; on Windows a path's own narrow
// strings are not.
std::filesystem::path PathFromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string Utf8Text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The package a command sends: the one named, or the one beside the tool.
std::filesystem::path PackagePath(const Options& options, const ToolContext& context) {
    return options.package ? PathFromUtf8(*options.package) : context.defaultPackage;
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
int ListExitCode(const std::vector<Flow::CheckedCooler>& coolers) {
    int code = kExitNoCooler;
    for (const Flow::CheckedCooler& cooler : coolers) {
        if (cooler.state.access == Flow::Access::Ready) {
            return kExitDone;
        }
        if (ExitCodeOf(cooler.state.access) == kExitNoAccess) {
            code = kExitNoAccess;
        }
    }
    return code;
}

// "1-2 SN0042", a cooler as the station names it.
std::string NameOf(const Flow::CoolerNames& names) {
    return StationName({names.port, names.serial, names.node, 0, {}});
}

// What `list --json` prints.
nlohmann::ordered_json ListJson(const std::vector<Flow::CheckedCooler>& coolers, int code) {
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (const Flow::CheckedCooler& cooler : coolers) {
        entries.push_back(NamedCoolerJson(cooler.names, CoolerJson(cooler.state)));
    }
    return {{"coolers", entries}, {"exitCode", code}};
}

int List(const Io& io, JsonReport& report) {
    const std::vector<Flow::CheckedCooler> coolers = Flow::CheckEveryCooler(io.Log());
    const int code = ListExitCode(coolers);
    if (io.Json()) {
        report = ListJson(coolers, code);
        return code;
    }
    if (coolers.empty()) {
        io.Out() << Flow::kTextNoDevice << '\n';
    }
    for (const Flow::CheckedCooler& cooler : coolers) {
        io.Out() << NameOf(cooler.names) << ": " << AccessName(cooler.state.access) << ": "
                 << CoolerLine(cooler.state) << '\n';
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
    Flow::JobOutcome outcome = Flow::FlashPackage(cooler, path, hooks);
    if (display) {
        display->Finish();
    }
    return outcome;
}

// "1-1 SN1, 1-2 SN2": the coolers present, for a message.
std::string NamesText(const std::vector<Flow::FoundCooler>& found) {
    std::string text;
    for (const Flow::FoundCooler& cooler : found) {
        text += (text.empty() ? "" : ", ") + NameOf(cooler.names);
    }
    return text.empty() ? "none" : text;
}

// The coolers present by their names and whether they opened, for a script to choose from.
nlohmann::ordered_json FoundJson(const std::vector<Flow::FoundCooler>& found) {
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (const Flow::FoundCooler& cooler : found) {
        nlohmann::ordered_json entry;
        if (cooler.ProductId() != 0) {
            entry["productId"] = ProductText(cooler.ProductId());
        }
        entry["state"] = cooler.Opened() ? "ready" : AccessName(cooler.refusal.access);
        entries.push_back(NamedCoolerJson(cooler.names, entry));
    }
    return entries;
}

// The indexes of the coolers `wanted` names, by their whole port, serial or device path; without
// a name, every cooler present.
std::vector<std::size_t> CoolersNamed(const std::vector<Flow::FoundCooler>& found,
                                      const std::optional<std::string>& wanted) {
    std::vector<std::size_t> named;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Flow::CoolerNames& names = found[i].names;
        if (!wanted || (!wanted->empty() && (names.port == *wanted || names.serial == *wanted ||
                                             names.node == *wanted))) {
            named.push_back(i);
        }
    }
    return named;
}

// More than one cooler answers to the choice: a package never goes to a cooler the user did not
// mean, so none is sent.
int RefuseSeveral(const Io& io, const std::vector<Flow::FoundCooler>& found,
                  const std::vector<std::size_t>& named, const std::optional<std::string>& wanted,
                  JsonReport& report) {
    std::string names;
    for (const std::size_t i : named) {
        names += (names.empty() ? "" : ", ") + NameOf(found[i].names);
    }
    const std::string status = (wanted ? "Several coolers are named " + *wanted
                                       : std::string("Several coolers are present")) +
                               ": " + names + ".";
    io.Complain(status, "Name the one to flash with --cooler PORT or --cooler SERIAL.");
    if (io.Json()) {
        report = {{"result", "several-coolers"},
                  {"exitCode", kExitUsage},
                  {"status", status},
                  {"coolers", FoundJson(found)}};
    }
    return kExitUsage;
}

// --cooler names no cooler present: nothing is sent, and the user learns which are.
int RefuseUnknown(const Io& io, const std::vector<Flow::FoundCooler>& found,
                  const std::string& wanted, const std::string& package, JsonReport& report) {
    io.Complain("No cooler is named " + wanted + "; present: " + NamesText(found) + ".");
    if (io.Json()) {
        const Flow::CoolerState none =
            Flow::RefusedCooler({.step = Cooler::FailedStep::NoCooler}, io.Log());
        report = FlashJson(ResultOf(none), kExitNoCooler, none.status, none, package, nullptr);
        (*report)["coolers"] = FoundJson(found);
    }
    return kExitNoCooler;
}

// The cooler a package went to, as the wait for its install knows it.
Flow::FlashedCooler FlashedOf(const Flow::FoundCooler& chosen, const Flow::CoolerState& cooler) {
    Flow::FlashedCooler flashed;
    flashed.productId = chosen.link.ProductId();
    flashed.names = chosen.names;
    flashed.versionBefore = cooler.version;
    flashed.versionTextBefore = cooler.versionText;
    return flashed;
}

int ExitCodeOf(Flow::InstallEnd end) {
    switch (end) {
    case Flow::InstallEnd::Installed:
        return kExitDone;
    case Flow::InstallEnd::NotInstalled:
        return kExitNotInstalled;
    case Flow::InstallEnd::Cancelled:
        return kExitInterrupted;
    case Flow::InstallEnd::NoAnswer:
    case Flow::InstallEnd::NotBack:
        break;
    }
    return kExitNotBack;
}

double Seconds(std::chrono::milliseconds time) {
    return static_cast<double>(time.count()) / 1000.0;
}

nlohmann::ordered_json InstallJson(const Flow::InstallOutcome& install) {
    nlohmann::ordered_json entry;
    entry["firmwareAfter"] = install.versionTextAfter.empty()
                                 ? nlohmann::ordered_json(nullptr)
                                 : nlohmann::ordered_json(install.versionTextAfter);
    const std::optional<bool> installed = install.Installed();
    entry["installed"] = installed ? nlohmann::ordered_json(*installed) : nullptr;
    entry["seconds"] = Seconds(install.waited);
    entry["result"] = InstallEndName(install.end);
    entry["failure"] = FailureJson(install.failure);
    return entry;
}

void SayInstall(const Io& io, const Flow::InstallOutcome& install, int seconds) {
    const std::string text = Flow::InstallOutcomeText(install);
    switch (install.end) {
    case Flow::InstallEnd::Installed:
        io.Human() << text << '\n';
        return;
    case Flow::InstallEnd::NotInstalled:
        io.Complain(text, "Power the cooler off and on and flash again; if it keeps its "
                          "firmware, the package may not be meant for it.");
        return;
    case Flow::InstallEnd::NoAnswer:
        io.Complain(text, install.failure.Failed() ? Cooler::Describe(install.failure) : "");
        return;
    case Flow::InstallEnd::NotBack:
        io.Complain("The cooler did not come back within " + std::to_string(seconds) + " s.",
                    "Check that it was powered off and on and is plugged in; `orvikflash list` "
                    "shows whether it is back.");
        return;
    case Flow::InstallEnd::Cancelled:
        break;
    }
    io.Complain(text);
}

// After the package was sent: the user resets the cooler, and the tool tells whether it came
// back with the package installed.
Flow::InstallOutcome WaitForInstall(const Io& io, const Flow::FlashedCooler& flashed, int seconds,
                                    const ToolContext& context) {
    io.Human() << "Reset the cooler now: power it off and on. Waiting up to " << seconds
               << " s for it to come back." << std::endl;
    Flow::InstallOutcome install = Flow::WaitForInstall(flashed, std::chrono::seconds(seconds),
                                                        {io.Log(), context.interrupted});
    SayInstall(io, install, seconds);
    return install;
}

int Flash(const Io& io, const Options& options, const ToolContext& context, JsonReport& report) {
    std::optional<Host::InterruptCatcher> catcher;
    if (context.catchInterrupts && context.interrupted != nullptr) {
        catcher.emplace(*context.interrupted);
    }
    const std::filesystem::path path = PackagePath(options, context);
    std::vector<Flow::FoundCooler> found = Flow::FindEveryCooler(io.Log());
    const std::vector<std::size_t> named = CoolersNamed(found, options.cooler);
    if (named.size() > 1) {
        return RefuseSeveral(io, found, named, options.cooler, report);
    }
    if (named.empty() && options.cooler) {
        return RefuseUnknown(io, found, *options.cooler, Utf8Text(path), report);
    }
    // The cooler stays open until the command ends; the others are closed before it is asked
    // anything.
    Flow::FoundCooler chosen;
    if (!named.empty()) {
        chosen = std::move(found[named.front()]);
    } else {
        chosen.refusal = Flow::RefusedCooler({.step = Cooler::FailedStep::NoCooler}, io.Log());
    }
    found.clear();
    const Flow::CoolerState cooler =
        chosen.Opened() ? Flow::CheckOpenedCooler(chosen.link, Flow::Detail::Banner, io.Log())
                        : chosen.refusal;
    if (!cooler.BeginEnabled()) {
        return RefuseFlash(io, cooler, Utf8Text(path), report);
    }
    SayCooler(io, cooler);
    const Flow::JobOutcome outcome = RunJob(io, chosen.link, path, context);
    SayOutcome(io, outcome, Utf8Text(path));
    int code = ExitCodeOf(outcome.end);
    std::optional<Flow::InstallOutcome> install;
    if (outcome.Succeeded() && options.waitInstall) {
        const Flow::FlashedCooler flashed = FlashedOf(chosen, cooler);
        chosen.link.Close();
        install = WaitForInstall(io, flashed, options.waitInstallSeconds, context);
        code = ExitCodeOf(install->end);
    }
    if (io.Json()) {
        report = FlashJson(JobEndName(outcome.end), code, outcome.text, cooler, Utf8Text(path),
                           &outcome);
        if (install) {
            (*report)["install"] = InstallJson(*install);
        }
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

// The station's CSV report, appended to as each cooler is done. The first write that fails is
// said with its error, and nothing is written after it: a row cut short would join the next.
class StationReport {
public:
    StationReport(const Io& io, std::string path, Host::OutputFile file)
        : io_(io), path_(std::move(path)), file_(std::move(file)) {}

    void Write(const std::string& text) {
        if (error_ != 0) {
            return;
        }
        error_ = file_.Write(text);
        if (error_ != 0) {
            io_.Complain("Cannot write to the report " + path_ + ": " +
                             std::system_category().message(error_) + " (" +
                             std::to_string(error_) + ").",
                         "The station goes on; the report lacks the rows from here on.");
        }
    }

    bool Complete() const { return error_ == 0; }

    // What the JSON summary tells of the report.
    nlohmann::ordered_json Json() const {
        nlohmann::ordered_json entry = {{"path", path_}, {"complete", error_ == 0}};
        if (error_ != 0) {
            entry["error"] = error_;
            entry["description"] = std::system_category().message(error_);
        }
        return entry;
    }

    const std::string& Path() const { return path_; }

private:
    const Io& io_;
    std::string path_;
    Host::OutputFile file_;
    int error_ = 0;
};

// What the station shows and writes as it runs: a board on a terminal, a line per event
// elsewhere, with --json an object per cooler, with --report a CSV row per cooler. Once standard
// output cannot be written (its reader has gone, its disk is full), nothing more is printed to it
// and the station is asked to finish: no cooler is begun, the uploads in flight end whole.
class StationOutput {
public:
    StationOutput(const Io& io, const ToolContext& context, std::string package,
                  StationReport* report)
        : io_(io), package_(std::move(package)), report_(report) {
        // With --json the board goes to standard error, and only when standard output is not the
        // terminal too: moving the cursor up there would draw over the JSON Lines.
        const bool terminal =
            io.Json() ? context.errIsTerminal && !context.outIsTerminal : context.outIsTerminal;
        if (terminal && context.terminalEscapes) {
            StationBoard::Size size = context.terminalSize;
            if (!size) {
                size = [columns = context.columns] { return Host::TerminalSize{columns, 0}; };
            }
            board_.emplace(io.Human(), std::move(size),
                           [] { return std::chrono::steady_clock::now(); });
        }
    }

    // Set once standard output is lost: the station takes no more coolers.
    const std::atomic<bool>& Finishing() const { return outputLost_; }

    void Found(const Flow::StationCooler& cooler) {
        ++counts_.inProgress;
        if (board_) {
            board_->Found(cooler, counts_);
        } else if (!outputLost_) {
            io_.Human() << StationName(cooler) << ": cooler " << ProductText(cooler.productId)
                        << ", firmware "
                        << (cooler.firmwareBefore.empty() ? "unknown" : cooler.firmwareBefore)
                        << '\n'
                        << std::flush;
        }
        CheckOutput();
    }

    void UploadStart(const Flow::StationCooler& cooler, std::uintmax_t size) {
        if (board_) {
            board_->UploadStart(cooler, size);
        } else if (!outputLost_) {
            io_.Human() << StationName(cooler) << ": sending " << package_ << " (" << size
                        << " bytes) as " << Flow::kPackageName << '\n'
                        << std::flush;
        }
        CheckOutput();
    }

    void Progress(const Flow::StationCooler& cooler, double percent) {
        if (board_) {
            board_->Progress(cooler, percent);
            CheckOutput();
        }
    }

    void End(const Flow::StationEnd& end) {
        const int code = ExitCodeOf(end);
        highest_ = std::max(highest_, code);
        Count(end);
        const std::string text = StationEndText(end, package_);
        if (board_) {
            board_->End(end, text, counts_);
        } else if (!outputLost_) {
            io_.Human() << StationName(end.cooler) << ": " << StationResultName(end) << ": " << text
                        << '\n'
                        << std::flush;
        }
        if (io_.Json() && !outputLost_) {
            io_.Out() << JsonText(StationEndJson(end, code)) << '\n' << std::flush;
        }
        CheckOutput();
        if (report_ != nullptr) {
            report_->Write(StationCsvRow(end, code));
        }
    }

    // A cooler sent a package came back from its reset, or did not in time.
    void Install(const Flow::StationInstall& install) {
        const int code = ExitCodeOf(install.outcome.end);
        highest_ = std::max(highest_, code);
        CountInstall(install.outcome);
        const std::string text = Flow::InstallOutcomeText(install.outcome);
        if (board_) {
            board_->Install(install, text, counts_);
        } else if (!outputLost_) {
            io_.Human() << StationName(install.cooler) << ": "
                        << InstallEndName(install.outcome.end) << ": " << text << '\n'
                        << std::flush;
        }
        if (io_.Json() && !outputLost_) {
            io_.Out() << JsonText(StationInstallJson(install, code)) << '\n' << std::flush;
        }
        CheckOutput();
        if (report_ != nullptr) {
            report_->Write(StationCsvRow(install, code));
        }
    }

    // Done when every cooler was flashed or on the newest firmware; otherwise the highest code
    // a cooler would have got from `flash`, or kExitOutput when a result could not be written. A
    // station that met no cooler ends as `flash` does without one; one whose package cannot be
    // sent, with the package's code.
    int Finish(const Flow::StationTotals& totals) {
        if (totals.packageRefused) {
            return RefusePackage(*totals.packageRefused);
        }
        const bool lost = outputLost_ || (report_ != nullptr && !report_->Complete());
        int code = highest_;
        if (totals.stopped) {
            code = kExitInterrupted;
        } else if (totals.coolers == 0 && !lost) {
            code = kExitNoCooler;
        } else if (lost) {
            code = std::max<int>(code, kExitOutput);
        }
        if (report_ != nullptr && !report_->Complete()) {
            io_.Complain("The report " + report_->Path() + " is incomplete.");
        }
        if (!board_ && !outputLost_) {
            io_.Human() << SummaryText(counts_) << '\n' << std::flush;
        }
        if (io_.Json()) {
            nlohmann::ordered_json summary = {
                {"done", counts_.done}, {"skipped", counts_.skipped}, {"failed", counts_.failed}};
            if (counts_.InstallsTold()) {
                summary["installed"] = counts_.installed;
                summary["notInstalled"] = counts_.notInstalled;
                summary["unknown"] = counts_.installUnknown;
            }
            summary["interrupted"] = totals.stopped;
            summary["exitCode"] = code;
            PrintSummary(std::move(summary));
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

    void CountInstall(const Flow::InstallOutcome& outcome) {
        const std::optional<bool> installed = outcome.Installed();
        if (!installed) {
            ++counts_.installUnknown;
        } else if (*installed) {
            ++counts_.installed;
        } else {
            ++counts_.notInstalled;
        }
    }

    // A package no cooler can be sent ends the run as `flash` ends with it.
    int RefusePackage(const Flow::JobOutcome& outcome) {
        const int code = ExitCodeOf(outcome.end);
        io_.Complain(outcome.text, JobDetail(outcome, package_));
        if (io_.Json()) {
            PrintSummary({{"done", 0},
                          {"skipped", 0},
                          {"failed", 0},
                          {"interrupted", false},
                          {"exitCode", code},
                          {"package",
                           {{"path", package_},
                            {"result", JobEndName(outcome.end)},
                            {"failure", FailureJson(outcome.failure)}}}});
        }
        return code;
    }

    void PrintSummary(nlohmann::ordered_json summary) {
        if (report_ != nullptr) {
            summary["report"] = report_->Json();
        }
        if (!outputLost_) {
            io_.Out() << JsonText({{"summary", summary}}) << '\n' << std::flush;
        }
    }

    // The first failed write to standard output is said on standard error, once.
    void CheckOutput() {
        if (outputLost_ || io_.Out()) {
            return;
        }
        outputLost_ = true;
        io_.Complain("Cannot write to standard output any more.",
                     "No more coolers are begun; the uploads in flight go on to their end.");
    }

    const Io& io_;
    std::string package_;
    StationReport* report_;
    std::optional<StationBoard> board_;
    StationCounts counts_;
    int highest_ = kExitDone;
    std::atomic<bool> outputLost_{false};
};

// Why the files of the command line cannot be used together: a recording holds the traffic with
// one cooler, and no file the tool writes may be the package or the other file it writes. Empty
// when they can.
std::string FilesRefusal(const Options& options, const ToolContext& context) {
    if (options.record && options.command == "station") {
        return "--record records one cooler, and a station drives several: record with list or "
               "flash.";
    }
    if (options.record && options.waitInstall) {
        return "--record records the traffic of one open cooler, and --wait-install looks at every "
               "cooler present until it is back: record without --wait-install.";
    }
    std::vector<Flow::NamedFile> files;
    if (options.record) {
        files.push_back({"recording", PathFromUtf8(*options.record), *options.record});
    }
    if (options.report) {
        files.push_back({"report", PathFromUtf8(*options.report), *options.report});
    }
    if (options.bundle) {
        files.push_back({"diagnostics", PathFromUtf8(*options.bundle), *options.bundle});
    }
    if (options.command != "list" && options.command != "diagnose") {
        const std::filesystem::path package = PackagePath(options, context);
        files.push_back({"package", package, Utf8Text(package)});
    }
    return Flow::SameFileRefusal(files);
}

// Whether the command line's files fit together, said when they do not. Asked before any file
// is written, and again once the tool has created its own: a package that did not exist may be
// the file the tool has just created under another name.
bool FilesFit(const Io& io, const Options& options, const ToolContext& context) {
    const std::string refusal = FilesRefusal(options, context);
    if (!refusal.empty()) {
        io.Complain(refusal);
    }
    return refusal.empty();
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

// The CSV report, appended to; its header only when the file is new or empty. The rules of a
// recording's file hold (Host::OutputFile): no link followed, no FIFO waited on, no other user's
// file written, the invoking user's under sudo.
bool OpenReport(const Io& io, const std::string& path, std::optional<StationReport>& report) {
    bool empty = false;
    int error = 0;
    Host::OutputFile file = Host::OutputFile::Append(PathFromUtf8(path), empty, error);
    if (!file.IsOpen()) {
        io.Complain("Cannot write the report to " + path + ": " + RecordingRefusal(path, error) +
                    ".");
        return false;
    }
    report.emplace(io, path, std::move(file));
    if (empty) {
        report->Write(StationCsvHeader());
    }
    return true;
}

int Station(const Io& io, const Options& options, const ToolContext& context) {
    // A closed pipe or a full file system is told by the write that fails; the uploads go on.
    const Host::WriteFailuresReturned writeFailures;
    std::optional<StationReport> report;
    if (options.report && !OpenReport(io, *options.report, report)) {
        return kExitUsage;
    }
    if (!FilesFit(io, options, context)) {
        return kExitUsage;
    }
    std::optional<Host::InterruptCatcher> catcher;
    if (context.catchInterrupts && context.interrupted != nullptr) {
        catcher.emplace(*context.interrupted);
    }
    const std::filesystem::path path = PackagePath(options, context);
    StationOutput output(io, context, Utf8Text(path), report ? &*report : nullptr);
    Flow::StationOptions station;
    station.package = path;
    station.once = options.once;
    if (options.verify) {
        station.verify = std::chrono::seconds(options.verifySeconds);
    }
    station.force = options.force;
    station.stop = context.interrupted;
    station.finish = &output.Finishing();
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
    events.onInstall = [&](const Flow::StationInstall& install) { output.Install(install); };
    return output.Finish(Flow::RunStation(station, events));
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

// The tool's version and how it was built, for the diagnostics.
std::string BuildText() {
    std::string text = std::string(kToolName) + " " + ORVIK_VERSION;
#if defined(__clang__)
    text += ", built with clang " __clang_version__;
#elif defined(__GNUC__)
    text += ", built with GCC " __VERSION__;
#endif
#if defined(_WIN32)
    text += " for Windows";
#else
    text += " for Linux";
#endif
#if defined(ORVIK_COMMIT)
    text += ", commit " ORVIK_COMMIT;
#endif
    return text;
}

// Writes the diagnostics bundle to the file named, or to a dated one in the current folder; a
// file that is there already is kept, and the bundle gets a new name beside it.
int Diagnose(const Io& io, const Options& options, const ToolContext& context) {
    const std::vector<Flow::CheckedCooler> coolers = Flow::CheckEveryCooler(io.Log());
    Flow::DiagnosticsFacts facts{BuildText(),
                                 JsonText(ListJson(coolers, ListExitCode(coolers))),
                                 {},
                                 context.logFolder.value_or(std::filesystem::path()),
                                 {}};
    for (const Flow::CheckedCooler& cooler : coolers) {
        facts.coolerNodes.push_back(cooler.names.node);
    }
    if (Flow::RunLog* log = io.RunLog()) {
        log->Write(kToolCategory, "info",
                   "diagnostics, coolers present: " + std::to_string(coolers.size()));
        log->Flush();
        facts.currentLog = log->Path();
    }
    const std::filesystem::path wanted =
        options.bundle ? PathFromUtf8(*options.bundle) : PathFromUtf8(Flow::DiagnosticsName());
    const std::filesystem::path path = Flow::UnusedName(wanted);
    std::string why;
    if (const int error = Flow::WriteZip(path, Flow::DiagnosticsFiles(facts), why); error != 0) {
        io.Complain("Cannot write the diagnostics to " + Utf8Text(path) + ": " + why + ": " +
                    std::system_category().message(error) + ".");
        return kExitOutput;
    }
    if (path != wanted) {
        io.Complain(Utf8Text(wanted) + " exists; the diagnostics go to a new file.");
    }
    io.Out() << Utf8Text(path) << '\n';
    return kExitDone;
}

void AddCommonFlags(CLI::App& command, Options& options,
                    const char* json = "Print the result as one JSON object") {
    command.add_flag("--json", options.json, json);
    command.add_flag("-v,--verbose", options.verbose,
                     "Tell on standard error what is done and why something failed");
}

// "/?" asks for the help on Windows, as every console program there takes it; before "--" only,
// and only that argument: any other that begins with "/" is a path.
std::vector<std::string> WithWindowsHelp(std::vector<std::string> args) {
#if defined(_WIN32)
    for (std::string& arg : args) {
        if (arg == "--") {
            break;
        }
        if (arg == "/?") {
            arg = "--help";
        }
    }
#endif
    return args;
}

// Whether the seconds a wait's flag was given lie within its bounds, said when they do not. Not a
// CLI11 validator: CLI11 2.4 also validates the flag of the command not given, with its variable's
// own value, once a flag of the given one has a value.
bool WaitInRange(const CLI::Option& flag, int seconds, std::ostream& err) {
    if (seconds >= 1 && seconds <= kMaxInstallWaitSeconds) {
        return true;
    }
    // As given: CLI11 reads "0" for a flag as "not set", -1.
    const std::string given =
        flag.results().empty() ? std::to_string(seconds) : flag.results().back();
    err << flag.get_name() << ": Value " << given << " not in range 1 to " << kMaxInstallWaitSeconds
        << "\nRun with --help for more information.\n";
    return false;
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
                       "Record the traffic with the cooler to FILE (JSON Lines), for a bug report; "
                       "with list or flash, not station");
    record->type_name("FILE");
    app.add_flag("--record-full", options.recordFull,
                 "Keep every data frame in the recording, not only their count and digest")
        ->needs(record);
    CLI::App* list =
        app.add_subcommand("list", "List every cooler present: its port, serial and state");
    AddCommonFlags(*list, options);
    CLI::App* flash =
        app.add_subcommand("flash", "Upload a package to the cooler; it is stored as ITEPKG03.PKG");
    flash->add_option("PACKAGE", options.package,
                      "The package (default: ITEPKG03.PKG beside orvikflash)");
    flash
        ->add_option("--cooler", options.cooler,
                     "The cooler to flash, by its port, serial or device path as `list` shows "
                     "them; needed when several coolers are present")
        ->type_name("PORT|SERIAL");
    CLI::Option* waitInstall = flash->add_flag(
        "--wait-install{" + std::to_string(kDefaultInstallWaitSeconds) + "}",
        options.waitInstallSeconds,
        "After the upload, wait up to SECONDS (default " +
            std::to_string(kDefaultInstallWaitSeconds) +
            ") for the cooler to be reset and come back, and tell whether it installed "
            "the package");
    waitInstall->type_name("[=SECONDS]");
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
    CLI::Option* verify = station->add_flag(
        "--verify{" + std::to_string(kDefaultInstallWaitSeconds) + "}", options.verifySeconds,
        "With --once: wait up to SECONDS (default " + std::to_string(kDefaultInstallWaitSeconds) +
            ") after each send for the cooler to be reset and come back, and "
            "tell whether it installed the package");
    verify->type_name("[=SECONDS]");
    station
        ->add_option("--report", options.report,
                     "Append a CSV row to FILE for each cooler as it is done")
        ->type_name("FILE");
    AddCommonFlags(*station, options,
                   "Print JSON Lines: an object per cooler as it is done, then a summary");
    CLI::App* diagnose = app.add_subcommand(
        "diagnose", "Save a zip for a bug report: the logs of this run and the one before, the "
                    "version, the system and the coolers (their serials included), never a "
                    "package");
    diagnose->add_option("FILE", options.bundle,
                         "The zip to write (default: orvikflasher-diagnostics-DATE.zip here); "
                         "one that exists is kept and the zip gets a new name");
    diagnose->add_flag("-v,--verbose", options.verbose,
                       "Tell on standard error what is done and why something failed");

    const std::vector<std::string> given = WithWindowsHelp(args);
    std::vector<const char*> argv{kToolName};
    for (const std::string& arg : given) {
        argv.push_back(arg.c_str());
    }
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& error) {
        code = app.exit(error, out, err) == 0 ? kExitDone : kExitUsage;
        return false;
    }
    options.command = app.get_subcommands().front()->get_name();
    // Each flag of its own command only: CLI11 2.4 counts a flag of the command not given as set
    // once a flag of the given one has a value.
    options.waitInstall = options.command == "flash" && waitInstall->count() > 0;
    options.verify = options.command == "station" && verify->count() > 0;
    if ((options.waitInstall && !WaitInRange(*waitInstall, options.waitInstallSeconds, err)) ||
        (options.verify && !WaitInRange(*verify, options.verifySeconds, err))) {
        code = kExitUsage;
        return false;
    }
    if (options.verify && !options.once) {
        err << "--verify needs --once: a station that keeps running tells each cooler's install "
               "as it comes back\n";
        code = kExitUsage;
        return false;
    }
    return true;
}

std::string WarningText(const std::string& why) {
    return std::string(kToolName) + ": warning: " + why + "; the log goes to standard error only\n";
}

// This run's log file, headed by the command line; none, after one warning, where the folder
// cannot be written.
std::unique_ptr<Flow::RunLog> StartRunLog(const std::vector<std::string>& args, std::ostream& err,
                                          const ToolContext& context) {
    if (!context.logFolder) {
        return nullptr;
    }
    std::string why;
    std::unique_ptr<Flow::RunLog> log = Flow::RunLog::Start(*context.logFolder, kToolName, why);
    if (!log) {
        err << WarningText(why);
        return nullptr;
    }
    std::string command = std::string(kToolName) + " " + ORVIK_VERSION + ":";
    for (const std::string& arg : args) {
        command += " " + arg;
    }
    log->Write(kToolCategory, "info", command);
    return log;
}

void EndRunLog(Flow::RunLog* log, std::ostream& err, int code) {
    if (log == nullptr) {
        return;
    }
    log->Write(kToolCategory, "info", "exit code " + std::to_string(code));
    log->Flush();
    if (const int error = log->Error(); error != 0) {
        err << WarningText("cannot write the log file " + Utf8Text(log->Path()) + ": " +
                           std::system_category().message(error));
    }
}

// The command the parsed `options` name, with its files checked first.
int RunCommand(const Io& io, const Options& options, const ToolContext& context) {
    if (!FilesFit(io, options, context)) {
        return kExitUsage;
    }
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
        if (!FilesFit(io, options, context)) {
            return kExitUsage;
        }
    }
    // The command's cooler is closed when it returns; the recording ends after it.
    JsonReport report;
    int code = kExitDone;
    if (options.command == "list") {
        code = List(io, report);
    } else if (options.command == "station") {
        code = Station(io, options, context);
    } else if (options.command == "diagnose") {
        code = Diagnose(io, options, context);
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

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const ToolContext& context) {
    Options options;
    int code = kExitDone;
    if (!ParseCommandLine(args, out, err, options, code)) {
        return code;
    }
    const std::unique_ptr<Flow::RunLog> runLog = StartRunLog(args, err, context);
    code = RunCommand(Io(out, err, options, runLog.get()), options, context);
    EndRunLog(runLog.get(), err, code);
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
    std::FILE* const terminal = context.outIsTerminal ? stdout : stderr;
    context.columns = Host::TerminalColumns(terminal);
    context.terminalSize = [terminal] { return Host::TerminalSizeOf(terminal); };
    context.interrupted = &interrupted;
    context.catchInterrupts = true;
    context.defaultPackage = Flow::ProgramFolderPath(Flow::kPackageName);
    context.logFolder = Host::LogFolder();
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
