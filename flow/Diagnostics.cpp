#include <flow/Diagnostics.h>
#include <flow/HostSystem.h>
#include <flow/RunLog.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>

namespace Flow {
namespace {

// A log is kept whole up to this; a longer one keeps its end, where a failure is.
constexpr std::uintmax_t kLogBytes = 4u * 1024u * 1024u;

std::string PathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string TailOf(const std::filesystem::path& path, std::uintmax_t limit) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return {};
    }
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    const std::streamoff start =
        size > static_cast<std::streamoff>(limit) ? size - static_cast<std::streamoff>(limit) : 0;
    file.seekg(start);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return start > 0 ? "[the first " + std::to_string(start) + " bytes left out]\n" + text : text;
}

// The run before this one: the newest log that is not this run's.
std::filesystem::path PreviousLog(const DiagnosticsFacts& facts) {
    const std::vector<std::filesystem::path> logs = RunLogFiles(facts.logFolder);
    for (auto log = logs.rbegin(); log != logs.rend(); ++log) {
        if (*log != facts.currentLog) {
            return *log;
        }
    }
    return {};
}

std::string ListOf(const std::vector<BundleFile>& files) {
    std::string text = "What this bundle holds (no package, no other device, the home folder "
                       "written as ~):\n";
    for (const BundleFile& file : files) {
        text += "  " + file.name + " (" + std::to_string(file.text.size()) + " bytes)\n";
    }
    return text;
}

} // namespace

std::string HideHome(std::string text, const std::filesystem::path& home) {
    std::string spelt = PathText(home);
    while (spelt.size() > 1 && (spelt.back() == '/' || spelt.back() == '\\')) {
        spelt.pop_back();
    }
    if (spelt.size() <= 1) {
        return text;
    }
    // The home itself or a path in it, not another folder whose name begins alike.
    const auto endsThere = [&](std::size_t end) {
        return end == text.size() || text[end] == '/' || text[end] == '\\' || text[end] == ' ' ||
               text[end] == '\n' || text[end] == '"' || text[end] == ':';
    };
    for (std::size_t at = text.find(spelt); at != std::string::npos; at = text.find(spelt, at)) {
        if (endsThere(at + spelt.size())) {
            text.replace(at, spelt.size(), "~");
            at += 1;
        } else {
            at += spelt.size();
        }
    }
    return text;
}

std::vector<BundleFile> DiagnosticsFiles(const DiagnosticsFacts& facts) {
    std::vector<BundleFile> files{
        {"version.txt", facts.version + "\n"},
        {"system.txt", Host::SystemText()},
        {"coolers.json", facts.devicesJson + "\n"},
    };
    if (const std::string access = Host::DeviceAccessText(facts.coolerNodes); !access.empty()) {
        files.push_back({"access.txt", access});
    }
    if (!facts.currentLog.empty()) {
        files.push_back({"logs/current-" + PathText(facts.currentLog.filename()),
                         TailOf(facts.currentLog, kLogBytes)});
    }
    if (const std::filesystem::path previous = PreviousLog(facts); !previous.empty()) {
        files.push_back(
            {"logs/previous-" + PathText(previous.filename()), TailOf(previous, kLogBytes)});
    }
    const std::filesystem::path home = Host::HomeFolder();
    for (BundleFile& file : files) {
        file.text = HideHome(std::move(file.text), home);
    }
    files.insert(files.begin(), {"README.txt", ListOf(files)});
    return files;
}

std::string DiagnosticsName() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char name[64];
    std::strftime(name, sizeof name, "orvikflasher-diagnostics-%Y%m%d-%H%M%S.zip", &local);
    return name;
}

std::filesystem::path UnusedName(const std::filesystem::path& wanted) {
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(wanted, error))) {
        return wanted;
    }
    for (int number = 2; number < 1000; ++number) {
        std::filesystem::path other = wanted;
        other.replace_filename(PathText(wanted.stem()) + "-" + std::to_string(number) +
                               PathText(wanted.extension()));
        if (!std::filesystem::exists(std::filesystem::symlink_status(other, error))) {
            return other;
        }
    }
    return wanted;
}

int WriteZip(const std::filesystem::path& path, const std::vector<BundleFile>& files,
             std::string& why) {
    return WriteStoredZip(path, files, why);
}

} // namespace Flow
