#include "StationCommand.h"

#include "StationReports.h"
#include "ToolReports.h"

#include <flow/FlowTexts.h>
#include <flow/HostSystem.h>
#include <flow/Station.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace OrvikFlash {
namespace {

// A station's cooler adds its end to the exit codes the tool's commands share.
using OrvikFlash::ExitCodeOf;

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
            PrintSummary(SummaryJson(totals, code));
        }
        return code;
    }

private:
    // The summary's counts, the installs' only where some were told, and how the station ended.
    nlohmann::ordered_json SummaryJson(const Flow::StationTotals& totals, int code) const {
        nlohmann::ordered_json summary = {
            {"done", counts_.done}, {"skipped", counts_.skipped}, {"failed", counts_.failed}};
        if (counts_.InstallsTold()) {
            summary["installed"] = counts_.installed;
            summary["notInstalled"] = counts_.notInstalled;
            summary["unknown"] = counts_.installUnknown;
        }
        summary["interrupted"] = totals.stopped;
        summary["exitCode"] = code;
        return summary;
    }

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

// The CSV report, appended to; its header only when the file is new or empty. The rules of a
// recording's file hold (Host::OutputFile): no link followed, no FIFO waited on, no other user's
// file written, the invoking user's under sudo.
bool OpenReport(const Io& io, const std::string& path, std::optional<StationReport>& report) {
    bool empty = false;
    int error = 0;
    Host::OutputFile file = Host::OutputFile::Append(Host::PathFromUtf8(path), empty, error);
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

// The station the command line asks for, finishing early once `output` is lost.
Flow::StationOptions StationOptionsOf(const Io& io, const Options& options,
                                      const ToolContext& context, const std::filesystem::path& path,
                                      const StationOutput& output) {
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
    return station;
}

// Each event of the station told to `output`.
Flow::StationEvents EventsOf(StationOutput& output) {
    Flow::StationEvents events;
    events.onFound = [&output](const Flow::StationCooler& cooler) { output.Found(cooler); };
    events.onUploadStart = [&output](const Flow::StationCooler& cooler, std::uintmax_t size) {
        output.UploadStart(cooler, size);
    };
    events.onProgress = [&output](const Flow::StationCooler& cooler, double percent) {
        output.Progress(cooler, percent);
    };
    events.onEnd = [&output](const Flow::StationEnd& end) { output.End(end); };
    events.onInstall = [&output](const Flow::StationInstall& install) { output.Install(install); };
    return events;
}

} // namespace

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
    StationOutput output(io, context, Host::Utf8FromPath(path), report ? &*report : nullptr);
    return output.Finish(
        Flow::RunStation(StationOptionsOf(io, options, context, path, output), EventsOf(output)));
}

} // namespace OrvikFlash
