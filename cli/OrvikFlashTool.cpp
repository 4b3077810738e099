/*
 * Turns a command line into one run of the flash tool and an exit code. RunOrvikFlash catches what
 * Run throws; Run parses the arguments, opens the run log, hands the parsed options to RunCommand
 * and closes the log with the code. RunCommand checks the files, starts a recording if asked and
 * calls the one command chosen. List and Flash leave their JSON in a shared report rather than
 * printing it, because the recording has to end first and adds its own entry. Ctrl-C reaches the
 * upload and the install wait through one atomic flag in the context.
 */
#include "OrvikFlashTool.h"

#include "ProgressDisplay.h"
#include "StationCommand.h"
#include "StationReports.h"
#include "ToolCommon.h"
#include "ToolReports.h"

#include <flow/Diagnostics.h>
#include <flow/FlowCheck.h>
#include <flow/FlowInstall.h>
#include <flow/FlowJob.h>
#include <flow/FlowTexts.h>
#include <flow/HostSystem.h>
#include <flow/Recorder.h>
#include <flow/RunLog.h>

#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <ostream>
#include <system_error>

namespace OrvikFlash {
namespace {

// How long `flash --wait-install` waits for the cooler's return, unless told, and at most.
constexpr int kDefaultInstallWaitSeconds = 120;
// Inclusive upper bound, one hour. WaitInRange applies it to the station's `--verify` as well as
// to `--wait-install`.
constexpr int kMaxInstallWaitSeconds = 3600;

// The object `--json` prints once the command is over, if it prints one.
using JsonReport = std::optional<nlohmann::ordered_json>;

// "1-2 SN0042", a cooler as the station names it.
std::string NameOf(const Flow::CoolerNames& names) {
    return StationName({names.port, names.serial, names.node, 0, {}});
}

// Under `--json` nothing is printed here: the object goes into `report`, and RunCommand prints it
// once the recording is over. The exit code is worked out before the two forms part, so both give
// the same one.
int List(const Io& io, JsonReport& report) {
    const std::vector<Flow::CheckedCooler> coolers = Flow::CheckEveryCooler(io.Log());
    const int code = Flow::ListExitCode(coolers);
    if (io.Json()) {
        report = Flow::ListJson(coolers, code);
        return code;
    }
    // With no cooler the loop below has nothing to print, so this line is the whole output; the
    // exit code still comes from ListExitCode.
    if (coolers.empty()) {
        io.Out() << Flow::kTextNoDevice << '\n';
    }
    for (const Flow::CheckedCooler& cooler : coolers) {
        io.Out() << NameOf(cooler.names) << ": " << AccessName(cooler.state.access) << ": "
                 << CoolerLine(cooler.state) << '\n';
    }
    return code;
}

// An absent cooler gets a result word of its own here; the other access states keep the name
// AccessName gives them.
const char* ResultOf(const Flow::CoolerState& cooler) {
    return cooler.access == Flow::Access::Absent ? "no-cooler" : AccessName(cooler.access);
}

// What `flash --json` prints: what the run learnt and why it ended; what was not asked is left out.
nlohmann::ordered_json FlashJson(const char* result, int code, const std::string& status,
                                 const Flow::CoolerState& cooler, const std::string& package,
                                 const Flow::JobOutcome* outcome) {
    // The nested braces build objects, and ordered_json keeps the keys in the order they are
    // added, so the sequence of statements here is the order a reader of the output sees.
    nlohmann::ordered_json report = {{"result", result},
                                     {"exitCode", code},
                                     {"status", status},
                                     {"cooler", CoolerJson(cooler)},
                                     {"package", {{"path", package}}}};
    // `outcome` is null when the run was refused before any job began, and a job may also end
    // without learning the size. Either way the key is left out instead of being printed as zero.
    if (outcome != nullptr && outcome->packageSize) {
        report["package"]["bytes"] = *outcome->packageSize;
    }
    report["package"]["nameOnCooler"] = Flow::kPackageName;
    if (outcome != nullptr && outcome->freeStorage) {
        report["freeBytes"] = *outcome->freeStorage;
    }
    // A job's own failure takes precedence; without a job, what went wrong is whatever the
    // cooler's check ran into.
    report["failure"] = FailureJson(outcome != nullptr ? outcome->failure : cooler.failure);
    return report;
}

void SayCooler(const Io& io, const Flow::CoolerState& cooler) {
    io.Human() << "Cooler " << ProductText(cooler.productId) << ": " << cooler.status << '\n';
}

void SayInterrupted(const Io& io, const Cooler::Failure& failure) {
    // The failure's frame number tells whether the cooler was touched: zero or less means no frame
    // went out, so there is nothing to recover from. At frame 300 of 1000 the message below gives
    // both numbers and asks for a replug, since part of the package is already on the cooler.
    if (failure.frame <= 0) {
        io.Complain("Stopped by Ctrl-C before anything was sent.");
        return;
    }
    io.Complain("Upload stopped by Ctrl-C at frame " + std::to_string(failure.frame) + " of " +
                    std::to_string(failure.frames) + ".",
                "The cooler holds part of the package: unplug it and plug it in again, then "
                "flash again.");
}

// Sorts the end of a job three ways. A cancelled job does not use outcome.text, because
// SayInterrupted words it by how far the upload got; other failures add the hint JobDetail makes
// from the outcome and the package path.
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
    // The exit code follows from why the cooler cannot be flashed. No job has run, so FlashJson
    // gets a null outcome and takes the failure from the cooler's state.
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
    // Empty until the upload starts, because the display needs the package size and a job may end
    // before that. It is declared ahead of the hooks that refer to it, so it outlives them.
    std::optional<ProgressDisplay> display;
    // Under `--json` standard output belongs to the JSON object, so whether progress can be drawn
    // as on a terminal is judged by standard error instead.
    const bool terminal = io.Json() ? context.errIsTerminal : context.outIsTerminal;
    Flow::JobHooks hooks;
    hooks.log = io.Log();
    hooks.cancel = context.interrupted;
    hooks.powerLockHolder = "orvikflash";
    // Runs once the job knows the size, and creates the display that the progress hook below uses.
    // The captures are references to this function's locals, so the hook is valid only during the
    // FlashPackage call.
    hooks.onUploadStart = [&](std::uintmax_t size) {
        io.Human() << "Sending " << Host::Utf8FromPath(path) << " (" << size << " bytes) as "
                   << Flow::kPackageName << '\n';
        // The display is handed its clock as a function; steady_clock keeps the elapsed time right
        // even if the system's time is changed during an upload.
        display.emplace(io.Human(), terminal, context.terminalEscapes, context.columns, size,
                        [] { return std::chrono::steady_clock::now(); });
    };
    // Dereferences the display without a check, so it relies on onUploadStart having run before
    // the first progress report.
    hooks.onProgress = [&display](double percent) { display->Update(percent); };
    Flow::JobOutcome outcome = Flow::FlashPackage(cooler, path, hooks);
    // A job that ended before its upload began has no display to finish.
    if (display) {
        display->Finish();
    }
    return outcome;
}

// "1-1 SN1, 1-2 SN2": the coolers present, for a message.
std::string NamesText(const std::vector<Flow::FoundCooler>& found) {
    // An empty list gives "none", so that a message ending in "present: " still reads as a
    // sentence.
    std::string text;
    for (const Flow::FoundCooler& cooler : found) {
        text += (text.empty() ? "" : ", ") + NameOf(cooler.names);
    }
    return text.empty() ? "none" : text;
}

// The coolers present by their names and whether they opened, for a script to choose from.
nlohmann::ordered_json FoundJson(const std::vector<Flow::FoundCooler>& found) {
    // Made an array explicitly: a default-constructed JSON value is null, and with no cooler
    // present the output would then be null instead of an empty list.
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (const Flow::FoundCooler& cooler : found) {
        nlohmann::ordered_json entry;
        // A product id of 0 stands for one that is not known, so the key is left out rather than
        // printed as a real id.
        if (cooler.ProductId() != 0) {
            entry["productId"] = ProductText(cooler.ProductId());
        }
        // A cooler that opened is "ready"; for one that did not, the refusal kept with it says
        // why.
        entry["state"] = cooler.Opened() ? "ready" : AccessName(cooler.refusal.access);
        entries.push_back(NamedCoolerJson(cooler.names, entry));
    }
    return entries;
}

// The indexes of the coolers `wanted` names, by their whole port, serial or device path; without
// a name, every cooler present.
std::vector<std::size_t> CoolersNamed(const std::vector<Flow::FoundCooler>& found,
                                      const std::optional<std::string>& wanted) {
    // Gives indexes, not copies, so that Flash can move the chosen cooler with its open link out
    // of `found`.
    std::vector<std::size_t> named;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Flow::CoolerNames& names = found[i].names;
        // An empty name matches nothing; without that test `--cooler ""` would pick any cooler
        // whose serial, port or node is empty. Names are compared whole, so "1-2" does not choose
        // the cooler at "1-20", and a cooler that matches by two of its names is still listed
        // once.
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
    // The message lists only the coolers that matched the choice, while the JSON below lists every
    // cooler found.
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
    // Ends with the no-cooler code, unlike RefuseSeveral, which treats an ambiguous choice as a
    // usage error.
    io.Complain("No cooler is named " + wanted + "; present: " + NamesText(found) + ".");
    if (io.Json()) {
        // Builds the state of an absent cooler, so that this JSON has the same shape as that of
        // any other refusal. Its "status" is therefore this state's text and not the sentence
        // complained above.
        const Flow::CoolerState none =
            Flow::RefusedCooler({.step = Cooler::FailedStep::NoCooler}, io.Log());
        report = FlashJson(ResultOf(none), kExitNoCooler, none.status, none, package, nullptr);
        (*report)["coolers"] = FoundJson(found);
    }
    return kExitNoCooler;
}

// The cooler a package went to, as the wait for its install knows it.
Flow::FlashedCooler FlashedOf(const Flow::FoundCooler& chosen, const Flow::CoolerState& cooler) {
    // The versions come from the check made before the upload; the wait compares against them to
    // tell whether the firmware changed. Flash calls this while the link is still open, because
    // the product id is read from it.
    Flow::FlashedCooler flashed;
    flashed.productId = chosen.link.ProductId();
    flashed.names = chosen.names;
    flashed.versionBefore = cooler.version;
    flashed.versionTextBefore = cooler.versionText;
    return flashed;
}

// Converts before dividing, so fractions survive: 1500 ms gives 1.5, where integer division would
// give 1.
double Seconds(std::chrono::milliseconds time) {
    return static_cast<double>(time.count()) / 1000.0;
}

// Unlike FlashJson, which leaves out what is not known, this writes null for it, so a script finds
// the same keys whichever way the wait ended.
nlohmann::ordered_json InstallJson(const Flow::InstallOutcome& install) {
    nlohmann::ordered_json entry;
    entry["firmwareAfter"] = install.versionTextAfter.empty()
                                 ? nlohmann::ordered_json(nullptr)
                                 : nlohmann::ordered_json(install.versionTextAfter);
    const std::optional<bool> installed = install.Installed();
    // Three values are possible: true, false, and null when the wait could not tell whether the
    // package was installed.
    entry["installed"] = installed ? nlohmann::ordered_json(*installed) : nullptr;
    entry["seconds"] = Seconds(install.waited);
    entry["result"] = InstallEndName(install.end);
    entry["failure"] = FailureJson(install.failure);
    return entry;
}

// The cases that need advice of their own return from the switch; a cancelled wait breaks out to
// the plain complaint at the end. The switch has no default, so a new InstallEnd value would also
// end up there.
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
        // The second argument is the explanation below the message; it stays empty when no
        // exchange with the cooler failed.
        io.Complain(text, install.failure.Failed() ? Cooler::Describe(install.failure) : "");
        return;
    case Flow::InstallEnd::NotBack:
        // Worded here instead of using `text`, so that the message can name the time limit the
        // user set.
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
    // Ends with std::endl because the wait that follows may block for minutes: the request must be
    // on the screen before it starts.
    io.Human() << "Reset the cooler now: power it off and on. Waiting up to " << seconds
               << " s for it to come back." << std::endl;
    Flow::InstallOutcome install = Flow::WaitForInstall(flashed, std::chrono::seconds(seconds),
                                                        {io.Log(), context.interrupted});
    SayInstall(io, install, seconds);
    return install;
}

// Works in a fixed order: choose exactly one cooler, check it, upload, then optionally wait for
// the install. Each refusal returns before anything is sent.
int Flash(const Io& io, const Options& options, const ToolContext& context, JsonReport& report) {
    // Declared first so that it lasts through the upload and the install wait. It is created only
    // when the context asks for it, so a caller that sets the flag itself keeps its own signal
    // handling.
    std::optional<Host::InterruptCatcher> catcher;
    if (context.catchInterrupts && context.interrupted != nullptr) {
        catcher.emplace(*context.interrupted);
    }
    const std::filesystem::path path = PackagePath(options, context);
    std::vector<Flow::FoundCooler> found = Flow::FindEveryCooler(io.Log());
    const std::vector<std::size_t> named = CoolersNamed(found, options.cooler);
    // Two or more matches are refused whether or not `--cooler` was given. No match is an unknown
    // name only if one was given; without one it goes on as an absent cooler and is refused
    // further down.
    if (named.size() > 1) {
        return RefuseSeveral(io, found, named, options.cooler, report);
    }
    if (named.empty() && options.cooler) {
        return RefuseUnknown(io, found, *options.cooler, Host::Utf8FromPath(path), report);
    }
    // The cooler stays open until the command ends; the others are closed before it is asked
    // anything.
    Flow::FoundCooler chosen;
    if (!named.empty()) {
        // Moving takes the open link out of the list, so clearing the list below closes the other
        // coolers but not this one.
        chosen = std::move(found[named.front()]);
    } else {
        chosen.refusal = Flow::RefusedCooler({.step = Cooler::FailedStep::NoCooler}, io.Log());
    }
    found.clear();
    // Only a cooler that opened is asked for its state; for the others the refusal found earlier
    // serves as the state, which gives the check below one thing to look at in each case.
    const Flow::CoolerState cooler =
        chosen.Opened() ? Flow::CheckOpenedCooler(chosen.link, Flow::Detail::Banner, io.Log())
                        : chosen.refusal;
    if (!cooler.BeginEnabled()) {
        return RefuseFlash(io, cooler, Host::Utf8FromPath(path), report);
    }
    SayCooler(io, cooler);
    const Flow::JobOutcome outcome = RunJob(io, chosen.link, path, context);
    SayOutcome(io, outcome, Host::Utf8FromPath(path));
    int code = ExitCodeOf(outcome.end);
    std::optional<Flow::InstallOutcome> install;
    // The wait makes sense only after a complete upload, so a failed or cancelled job keeps its
    // own exit code.
    if (outcome.Succeeded() && options.waitInstall) {
        const Flow::FlashedCooler flashed = FlashedOf(chosen, cooler);
        // Closed before the wait, since the user is about to cut the cooler's power and this link
        // cannot outlast that. It comes after FlashedOf, which still reads from the link.
        chosen.link.Close();
        install = WaitForInstall(io, flashed, options.waitInstallSeconds, context);
        // The install's end replaces the upload's exit code: a package that was sent but not
        // installed is reported by what the wait found.
        code = ExitCodeOf(install->end);
    }
    if (io.Json()) {
        // "result" and "status" keep describing the upload even after a wait, while "exitCode" may
        // already be the install's; the "install" object carries the wait's own result.
        report = FlashJson(JobEndName(outcome.end), code, outcome.text, cooler,
                           Host::Utf8FromPath(path), &outcome);
        if (install) {
            (*report)["install"] = InstallJson(*install);
        }
    }
    return code;
}

// A recording that could not be written whole is said, and in the JSON; the command's own exit
// code stands.
void EndRecording(const Io& io, Flow::Recorder& recording, const std::string& path,
                  JsonReport& report) {
    // Ended before the error is read, so that a failure while finishing the file counts too.
    recording.End();
    const int error = recording.Error();
    const std::string reason =
        std::system_category().message(error) + " (" + std::to_string(error) + ")";
    if (error != 0) {
        io.Complain("The recording " + path + " is incomplete: " + reason + ".");
    }
    // Commands run without `--json` leave the report empty, and so do station and diagnose; then
    // the complaint above is the only notice.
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

// Writes the diagnostics bundle to the file named, or to a dated one in the current folder; a
// file that is there already is kept, and the bundle gets a new name beside it.
int Diagnose(const Io& io, const Options& options, const ToolContext& context) {
    Flow::DiagnosticsSource source{Flow::BuildText(kToolName),
                                   context.logFolder.value_or(std::filesystem::path()),
                                   {},
                                   options.record ? Host::PathFromUtf8(*options.record)
                                                  : std::filesystem::path()};
    Flow::DiagnosticsFacts facts = Flow::GatherDiagnostics(source, std::nullopt, io.Log());
    if (Flow::RunLog* log = io.RunLog()) {
        // Written and flushed before the log's path is passed on, so that the copy going into the
        // bundle holds this run's lines up to here.
        log->Write(kToolCategory, "info",
                   "diagnostics, coolers present: " + std::to_string(facts.coolerNodes.size()));
        log->Flush();
        facts.currentLog = log->Path();
    }
    const std::filesystem::path wanted = options.bundle
                                             ? Host::PathFromUtf8(*options.bundle)
                                             : Host::PathFromUtf8(Flow::DiagnosticsName());
    const std::filesystem::path path = Flow::UnusedName(wanted);
    std::string why;
    // `why` names the step that failed and the returned system error gives the reason; the message
    // joins the two.
    if (const int error = Flow::WriteZip(path, Flow::DiagnosticsFiles(facts), why); error != 0) {
        io.Complain("Cannot write the diagnostics to " + Host::Utf8FromPath(path) + ": " + why +
                    ": " + std::system_category().message(error) + ".");
        return kExitOutput;
    }
    // Said only after the write succeeded, so that the user is not told of a new file that was
    // never made.
    if (path != wanted) {
        io.Complain(Host::Utf8FromPath(wanted) + " exists; the diagnostics go to a new file.");
    }
    // The path is the only thing put on standard output, so a script can take it as it is.
    io.Out() << Host::Utf8FromPath(path) << '\n';
    return kExitDone;
}

// Each command gets its own flags, but all of them write into the same options. Station passes
// another `--json` text because it prints many objects, not one.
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
    // On Windows `flash /?` becomes `flash --help`, while `flash -- /?` is left as it is because
    // the loop stops at "--". Elsewhere the arguments come back unchanged.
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

// Whether the seconds given to a wait's flag lie within its bounds (then kept in `taken`), said
// when they do not. Not a CLI11 validator: CLI11 2.4 also runs the validator of a flag not given.
bool WaitInRange(const CLI::Option& flag, int seconds, std::ostream& err, int& taken) {
    // Both ends are allowed: 1 and 3600 pass, 0 and 3601 do not. On a refusal `taken` keeps its
    // earlier value.
    if (seconds >= 1 && seconds <= kMaxInstallWaitSeconds) {
        taken = seconds;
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
    // Optional, not int: CLI11 2.4 gives an integer flag a "0" when absent, counted as given.
    std::optional<int> waitInstallSeconds;
    std::optional<int> verifySeconds;
    app.set_version_flag("--version", std::string(kToolName) + " " + ORVIK_VERSION);
    // Paths are never options: on Windows CLI11 would take "/fw/x.pkg" for an option and a file
    // called "/v" for --verbose. The commands made below inherit this.
    app.allow_windows_style_options(false);
    // Exactly one command is required; reading the chosen command with front() after the parse
    // depends on it.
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
    // The number in braces is what CLI11 gives a bare flag: `--wait-install` waits 120 seconds,
    // `--wait-install=30` waits 30. The value has to be joined with "=", since after a space CLI11
    // would read 30 as the PACKAGE.
    CLI::Option* waitInstall = flash->add_flag(
        "--wait-install{" + std::to_string(kDefaultInstallWaitSeconds) + "}", waitInstallSeconds,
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
    // Uses the same default and the same brace form as `--wait-install`, but a variable of its
    // own, so that each flag is checked under its own name.
    CLI::Option* verify = station->add_flag(
        "--verify{" + std::to_string(kDefaultInstallWaitSeconds) + "}", verifySeconds,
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
    // The pointers refer into `given`, which must stay alive and unchanged until the parse is
    // done. The tool's name comes first because CLI11 takes the first entry for the program's
    // name.
    for (const std::string& arg : given) {
        argv.push_back(arg.c_str());
    }
    // CLI11 throws for `--help` and `--version` as well as for mistakes. app.exit prints the
    // fitting text and returns 0 for those two; its other codes are all turned into the tool's
    // single usage code.
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& error) {
        code = app.exit(error, out, err) == 0 ? kExitDone : kExitUsage;
        return false;
    }
    options.command = app.get_subcommands().front()->get_name();
    // Each flag of its own command only.
    options.waitInstall = options.command == "flash" && waitInstall->count() > 0;
    options.verify = options.command == "station" && verify->count() > 0;
    // At most one of the two flags can be set here, because each was tied to its own command
    // above. A flag without a value counts as 0, which is out of range and so refused.
    if ((options.waitInstall && !WaitInRange(*waitInstall, waitInstallSeconds.value_or(0), err,
                                             options.waitInstallSeconds)) ||
        (options.verify &&
         !WaitInRange(*verify, verifySeconds.value_or(0), err, options.verifySeconds))) {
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
    // Without a log folder the run goes on with no log and no warning; only a folder that was
    // given but cannot be used earns one.
    if (!context.logFolder) {
        return nullptr;
    }
    std::string why;
    std::unique_ptr<Flow::RunLog> log = Flow::RunLog::Start(*context.logFolder, kToolName, why);
    if (!log) {
        err << WarningText(why);
        return nullptr;
    }
    // The arguments are joined with plain spaces and no quotes, so a path containing a space looks
    // like two arguments in the log.
    std::string command = std::string(kToolName) + " " + ORVIK_VERSION + ":";
    for (const std::string& arg : args) {
        command += " " + arg;
    }
    log->Write(kToolCategory, "info", command);
    return log;
}

// A null log means none was started, and there is nothing to close. A write error is only warned
// about; the command's exit code is not changed by it.
void EndRunLog(Flow::RunLog* log, std::ostream& err, int code) {
    if (log == nullptr) {
        return;
    }
    log->Write(kToolCategory, "info", "exit code " + std::to_string(code));
    log->Flush();
    // Read after the flush, so that a failure to write the last lines is noticed as well.
    if (const int error = log->Error(); error != 0) {
        err << WarningText("cannot write the log file " + Host::Utf8FromPath(log->Path()) + ": " +
                           std::system_category().message(error));
    }
}

// The command the parsed `options` name, with its files checked first.
int RunCommand(const Io& io, const Options& options, const ToolContext& context) {
    // Runs before the recorder starts, so that options whose files do not fit end the run before a
    // recording is begun.
    if (!FilesFit(io, options, context)) {
        return kExitUsage;
    }
    std::unique_ptr<Flow::Recorder> recording;
    if (options.record) {
        int error = 0;
        recording = Flow::Recorder::Start(
            Host::PathFromUtf8(*options.record),
            {std::string(kToolName) + " " + ORVIK_VERSION, options.recordFull}, error);
        // A recording that cannot start stops the command before it reaches a cooler, whereas one
        // that fails later is only reported and the exit code stands.
        if (!recording) {
            io.Complain("Cannot record to " + *options.record + ": " +
                        RecordingRefusal(*options.record, error) + ".");
            return kExitUsage;
        }
        // The same check again, now with the recording started and still ahead of any command.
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
        // Only flash is left here, as the parser accepts no command beyond the four it defines.
        code = Flash(io, options, context, report);
    }
    // Ends the recording before the report is printed, because EndRecording adds the "recording"
    // entry to that report.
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
    // Parsing comes before the log is opened, so asking for help or mistyping an option leaves no
    // log file behind.
    if (!ParseCommandLine(args, out, err, options, code)) {
        return code;
    }
    const std::unique_ptr<Flow::RunLog> runLog = StartRunLog(args, err, context);
    // Io holds only a plain pointer to the log, which this function owns. The temporary Io is gone
    // by the time EndRunLog writes the last line.
    code = RunCommand(Io(out, err, options, runLog.get()), options, context);
    EndRunLog(runLog.get(), err, code);
    return code;
}

} // namespace

std::string ExitCodesText() {
    std::string text = "Exit codes:";
    for (const ExitCodeMeaning& entry : kExitCodeMeanings) {
        const std::string code = std::to_string(entry.code);
        // Pads the code to five characters so that the meanings line up: "2" gets four spaces and
        // "130" gets two. A code must not be longer than five characters, or the unsigned
        // subtraction would wrap around.
        text += "\n  " + code + std::string(5 - code.size(), ' ') + entry.meaning;
    }
    return text;
}

// The context keeps the address of `interrupted`, so the flag must outlive the context and any
// command that uses it.
ToolContext ContextFromHost(std::atomic<bool>& interrupted) {
    ToolContext context;
    context.outIsTerminal = Host::IsTerminal(stdout);
    context.errIsTerminal = Host::IsTerminal(stderr);
    // Standard output is measured if it is a terminal, otherwise standard error, so the width is
    // still right when only the output goes to a file or pipe.
    std::FILE* const terminal = context.outIsTerminal ? stdout : stderr;
    context.columns = Host::TerminalColumns(terminal);
    // Asks again at each call instead of storing the size, so a window resized during the run is
    // noticed.
    context.terminalSize = [terminal] { return Host::TerminalSizeOf(terminal); };
    context.interrupted = &interrupted;
    context.catchInterrupts = true;
    context.defaultPackage = Flow::ProgramFolderPath(Flow::kPackageName);
    context.logFolder = Host::LogFolder();
    return context;
}

// The outer boundary of the tool: an exception derived from std::exception becomes one line on
// `err` and the internal-error code, which is returned only after such a catch.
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
