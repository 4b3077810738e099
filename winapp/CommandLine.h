// OrvikFlasher.exe's command line: the options the program takes on Linux too (`--record FILE`,
// `--record-full`, `--version`, `--help`, a package), read from the UTF-16 command line as
// QCommandLineParser reads them there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace WinApp {

struct ProgramOptions {
    // The package to send; none leaves the one beside the program.
    std::optional<std::filesystem::path> package;
    // The file to record the traffic with the cooler to.
    std::optional<std::filesystem::path> record;
    bool recordFull = false;
    bool help = false;
    bool version = false;
    // What was wrong with the command line ("Unknown option 'x'."); empty when nothing was.
    std::wstring error;
};

// The arguments after the program's name, as Windows splits a command line
// (CommandLineToArgvW); none for an empty line.
std::vector<std::wstring> SplitCommandLine(const wchar_t* commandLine);

// Options may stand before or after the package and take their value as the next argument or
// after "=" (`--record=c.jsonl`); "--" ends the options. A second package is ignored, as the
// Linux program does.
ProgramOptions ParseCommandLine(const std::vector<std::wstring>& arguments);

// Why the program must not start with `options`: the recording would be the package, the one
// named or else `defaultPackage`, however either is spelt (Flow::SameFileRefusal). Empty when
// it may.
std::wstring FilesRefusal(const ProgramOptions& options,
                          const std::filesystem::path& defaultPackage);

// The texts of --help and --version, as the Linux program prints them.
std::wstring HelpText();
std::wstring VersionText();

} // namespace WinApp
