// The diagnostics bundle a user sends with a bug report: one zip with the logs of this run and
// the one before, the program's version and build, the system, the coolers as they are now and,
// on Linux, the rights on their nodes. Never a package's bytes, never the user's home folder
// (written as `~`), never a device that is not a cooler.
#pragma once

#include <filesystem>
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
};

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

// Writes the zip at `path`, which must not exist yet; 0, or the platform's error code with
// `why` saying what failed.
int WriteZip(const std::filesystem::path& path, const std::vector<BundleFile>& files,
             std::string& why);
// The same as a zip of stored files, no compression: the writer of both platforms.
int WriteStoredZip(const std::filesystem::path& path, const std::vector<BundleFile>& files,
                   std::string& why);

} // namespace Flow
