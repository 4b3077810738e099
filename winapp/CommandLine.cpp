#include "CommandLine.h"

#include <flow/HostWideText.h>
#include <flow/ToolFiles.h>

#include <windows.h>

#include <shellapi.h>

#include <memory>

namespace WinApp {
namespace {

// CommandLineToArgvW returns the pointers and their strings in one block, so a single LocalFree
// releases them all.
struct LocalFreeDeleter {
    void operator()(LPWSTR* arguments) const { LocalFree(arguments); }
};

// The option's name without its dashes, and its value given after "=".
struct OptionWord {
    std::wstring name;
    std::optional<std::wstring> value;
};

// Expects an argument that IsOption accepted. The first "=" splits, so "--record=a=b" gives the
// name "record" and the value "a=b"; "--record=" gives an empty value, which still counts as
// given.
OptionWord SplitOption(const std::wstring& argument) {
    const std::size_t dashes = argument.starts_with(L"--") ? 2 : 1;
    const std::size_t equals = argument.find(L'=');
    if (equals == std::wstring::npos)
        return {argument.substr(dashes), std::nullopt};
    return {argument.substr(dashes, equals - dashes), argument.substr(equals + 1)};
}

bool IsOption(const std::wstring& argument) {
    // "-" alone names a file, as it does on Linux.
    return argument.size() > 1 && argument[0] == L'-';
}

// Takes the option at `arguments[index]`, and its value from the next argument when it needs
// one; false, with the error set, when the option is wrong.
bool TakeOption(const std::vector<std::wstring>& arguments, std::size_t& index,
                ProgramOptions& options) {
    const OptionWord word = SplitOption(arguments[index]);
    // The name has lost its dashes, so this is what keeps "-record" or "--v" from being accepted.
    const bool longForm = arguments[index].starts_with(L"--");
    if (word.name == L"record" && longForm) {
        if (word.value) {
            options.record = *word.value;
        } else if (index + 1 < arguments.size()) {
            // The next argument is the value whatever it looks like, even "--help". Moving index
            // keeps the caller from reading it again.
            options.record = arguments[++index];
        } else {
            options.error = L"Missing value after '" + arguments[index] + L"'.";
            return false;
        }
        return true;
    }
    // Points at the switch to set, which is written only once the option is known and has no
    // value.
    bool* flag = nullptr;
    if (word.name == L"record-full" && longForm)
        flag = &options.recordFull;
    else if ((word.name == L"help" && longForm) ||
             (!longForm && (word.name == L"h" || word.name == L"?")))
        flag = &options.help;
    else if ((word.name == L"version" && longForm) || (!longForm && word.name == L"v"))
        flag = &options.version;
    if (flag == nullptr) {
        options.error = L"Unknown option '" + word.name + L"'.";
        return false;
    }
    if (word.value) {
        // Cuts the value off: "--help=x" is reported as '--help'.
        options.error = L"Unexpected value after '" +
                        arguments[index].substr(0, arguments[index].find(L'=')) + L"'.";
        return false;
    }
    *flag = true;
    return true;
}

} // namespace

std::vector<std::wstring> SplitCommandLine(const wchar_t* commandLine) {
    // CommandLineToArgvW reads an empty line as the program's own path.
    if (commandLine == nullptr || *commandLine == L'\0')
        return {};
    int count = 0;
    const std::unique_ptr<LPWSTR, LocalFreeDeleter> arguments(
        CommandLineToArgvW(commandLine, &count));
    if (!arguments)
        return {};
    // The strings are copied before the block is freed. std::min keeps the start from passing the
    // end when count is 0.
    return std::vector<std::wstring>(arguments.get() + std::min(count, 1), arguments.get() + count);
}

ProgramOptions ParseCommandLine(const std::vector<std::wstring>& arguments) {
    ProgramOptions options;
    bool optionsEnded = false;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::wstring& argument = arguments[index];
        // Only the first "--" is dropped. After it "-x.pkg" is taken as a package, and so is
        // another "--".
        if (!optionsEnded && argument == L"--") {
            optionsEnded = true;
        } else if (!optionsEnded && IsOption(argument)) {
            if (!TakeOption(arguments, index, options))
                return options;
        } else if (!options.package) {
            options.package = argument;
        }
    }
    return options;
}

std::wstring FilesRefusal(const ProgramOptions& options,
                          const std::filesystem::path& defaultPackage) {
    if (!options.record)
        return {};
    const std::filesystem::path& package = options.package ? *options.package : defaultPackage;
    const Flow::NamedFile files[] = {
        {"recording", *options.record, Host::Utf8FromUtf16(options.record->wstring())},
        {"package", package, Host::Utf8FromUtf16(package.wstring())}};
    return Host::Utf16FromUtf8(Flow::SameFileRefusal(files));
}

// A tab parts each option from its description, for the caller to align.
std::wstring HelpText() {
    return L"Usage: OrvikFlasher.exe [options] [PACKAGE]\n"
           L"Uploads a firmware package to an Orvik USB liquid cooler. Without PACKAGE, the "
           L"package is ITEPKG03.PKG beside the program.\n"
           L"\n"
           L"Options:\n"
           L"  -?, -h, --help\tDisplays help on commandline options.\n"
           L"  -v, --version\tDisplays version information.\n"
           L"  --record <FILE>\tRecord the traffic with the cooler to FILE (JSON Lines), for a "
           L"bug report.\n"
           L"  --record-full\tKeep every data frame in the recording, not only their count and "
           L"digest.\n"
           L"\n"
           L"Arguments:\n"
           L"  PACKAGE\tThe package file to send.";
}

std::wstring VersionText() {
    return L"OrvikFlasher " ORVIK_VERSION_TEXT;
}

} // namespace WinApp
