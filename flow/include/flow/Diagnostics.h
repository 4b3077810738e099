// The diagnostics bundle a user sends with a bug report: one zip with the logs of this run and
// the one before, the program's version and build, the system, the coolers as they are now and,
// on Linux, the rights on their nodes. Never a package's bytes, never the user's home folder
// (written as `~`), never a device that is not a cooler.
#pragma once

#include <flow/FlowCheck.h>
#include <flow/FlowLog.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Flow {

struct BundleFile {
    std::string name; // its path in the zip
    std::string text;
};

struct DiagnosticsFacts {
    std::string version;                  // the program's name, version and build
    std::string devicesJson;              // `orvikflash list --json` as of now
    std::vector<std::string> coolerNodes; // the coolers' device paths
    std::filesystem::path logFolder;      // the run logs' folder
    std::filesystem::path currentLog;     // this run's log; empty when it has none
    // This run's recording of the traffic (--record); empty when none is made. The bundle holds
    // it only without the package's bytes (RecordingForBundle).
    std::filesystem::path recording;
};

// What a window knows of itself for its bundle; the rest the flows find as it is made.
struct DiagnosticsSource {
    std::string version; // BuildText
    std::filesystem::path logFolder;
    std::filesystem::path currentLog;
    std::filesystem::path recording;
};

// The facts as of now: every cooler present looked at (CheckEveryCooler), the `held` one, which
// the caller holds open, as its own check found it.
DiagnosticsFacts GatherDiagnostics(const DiagnosticsSource& source,
                                   const std::optional<HeldCooler>& held, const LogSink& log);

// The recording at `path` as the bundle may hold it: a recording of data frames kept as their
// summary, with the package's bytes it still carries left out (a `data` line's first and last
// frame, a data frame's `write` line's report). Nothing, with why in `why`, for a recording of
// every frame (--record-full: the package whole), one that is no recording, or one larger than
// the bundle keeps.
std::optional<std::string> RecordingForBundle(const std::filesystem::path& path, std::string& why);

// "orvikflash 1.0.3.1, built with GCC 12.2.0 for Linux, commit 8750a92": the program's name,
// version, compiler, platform and the commit it was built from ("unknown" when the source was no
// git checkout).
std::string BuildText(std::string_view program);

// What the bundle holds, first a list of its files ("README.txt").
std::vector<BundleFile> DiagnosticsFiles(const DiagnosticsFacts& facts);

// `text` with every mention of `home` written as `~`.
std::string HideHome(std::string text, const std::filesystem::path& home);

// "orvikflasher-diagnostics-20270102-053000.zip": the bundle's name, by the local date and time.
std::string DiagnosticsName();

// `wanted`, or when a file is there already the first free "name-2.zip", "name-3.zip", ...
std::filesystem::path UnusedName(const std::filesystem::path& wanted);

// The bundle as saved into a folder: where, or why not.
struct SavedBundle {
    std::filesystem::path path;
    int error = 0; // the platform's error code; 0 once saved
    std::string why;
};
// Writes the bundle of `facts` into `folder` under DiagnosticsName, or the first UnusedName.
SavedBundle SaveDiagnostics(const std::filesystem::path& folder, const DiagnosticsFacts& facts);

// Writes the zip at `path`, which must not exist yet; 0, or the platform's error code with
// `why` saying what failed.
int WriteZip(const std::filesystem::path& path, const std::vector<BundleFile>& files,
             std::string& why);
// The same as a zip of stored files, no compression: the writer of both platforms.
int WriteStoredZip(const std::filesystem::path& path, const std::vector<BundleFile>& files,
                   std::string& why);

} // namespace Flow
