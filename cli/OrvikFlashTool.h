// orvikflash, the command-line front end: `list` and `flash` on the flows the program runs.
// The tool is this function; its main only fills in the context from the host.
#pragma once

#include <flow/CoolerReport.h>
#include <flow/HostSystem.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace OrvikFlash {

// The exit codes, as --help and the man page list them; those of a look at the coolers are the
// flows' (`list --json` carries them in the diagnostics bundle of both front ends too).
enum ExitCode : int {
    kExitDone = Flow::kListDone,
    kExitInternal = 1,
    kExitUsage = 2,
    kExitNoCooler = Flow::kListNoCooler,
    kExitNoAccess = Flow::kListNoAccess,
    kExitPackage = 5,
    kExitNoSpace = 6,
    kExitTransfer = 7,
    kExitNotInstalled = 8,
    kExitNotBack = 9,
    kExitOutput = 10,
    kExitInterrupted = 130,
};

struct ExitCodeMeaning {
    ExitCode code;
    const char* meaning;
};
// What each exit code means, in the order --help lists them.
inline constexpr ExitCodeMeaning kExitCodeMeanings[] = {
    {kExitDone, "done"},
    {kExitInternal, "an unexpected failure of the tool itself"},
    {kExitUsage, "the command line was not understood, or cannot be run as given (several coolers "
                 "and none named with flash --cooler, an output file that is the package)"},
    {kExitNoCooler, "no cooler is present, or none that can be used"},
    {kExitNoAccess, "a cooler is present, but it is not yours to open or another program uses it"},
    {kExitPackage, "the package is missing, cannot be opened or read, or is too large"},
    {kExitNoSpace, "the package does not fit the free space on the cooler's card"},
    {kExitTransfer, "the upload failed: reconnect the cooler"},
    {kExitNotInstalled,
     "flash --wait-install: the cooler came back from its reset with the firmware it had, so the "
     "package was not installed"},
    {kExitNotBack, "flash --wait-install: the cooler did not come back within the wait, or came "
                   "back without telling its firmware version"},
    {kExitOutput,
     "station: standard output or the report could not be written, so results were lost; "
     "diagnose: the zip could not be written"},
    {kExitInterrupted, "stopped by Ctrl-C (on Windows also by Ctrl-Break, closing the console, "
                       "sign-out or shutdown)"},
};
// "Exit codes:" and a line for each, for --help.
std::string ExitCodesText();

// What the tool takes from where it runs.
struct ToolContext {
    // Progress is a redrawn bar on a terminal, plain lines elsewhere.
    bool outIsTerminal = false;
    bool errIsTerminal = false;
    int columns = 0; // the terminal's width; 0 when unknown
    // The terminal's size as it is now, asked again at each redraw of the station's board, as
    // the user may resize it mid-run; when empty, the board takes `columns` and no height.
    std::function<Host::TerminalSize()> terminalSize;
    // Whether the terminal takes escapes (ESC[K); a Windows console may refuse them.
    bool terminalEscapes = true;
    // Set when the user asks the tool to stop; the upload stops before its next frame.
    std::atomic<bool>* interrupted = nullptr;
    // Whether the tool has Ctrl-C set `interrupted` while it uploads.
    bool catchInterrupts = false;
    // ITEPKG03.PKG beside the tool; empty when the tool's own folder cannot be read.
    std::filesystem::path defaultPackage;
    // The folder of the run logs (Host::LogFolder); none for no log file at all, while one that
    // cannot be written leaves the log on standard error with a warning.
    std::optional<std::filesystem::path> logFolder;
};

// The context of a tool run from this process's terminal: Ctrl-C sets `interrupted`, and the
// package defaults to ITEPKG03.PKG beside the running program.
ToolContext ContextFromHost(std::atomic<bool>& interrupted);

// Runs the command line `args` (without the program's name). Never throws.
int RunOrvikFlash(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                  const ToolContext& context);

} // namespace OrvikFlash
