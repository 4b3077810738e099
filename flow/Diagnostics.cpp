/*
 * Collects version, system, cooler, log and recording texts and saves them as one zip.
 * GatherDiagnostics checks the coolers and fills the facts; SaveDiagnostics then picks a free
 * name, has DiagnosticsFiles build the texts from those facts and passes them to the zip writer.
 * The texts are held in memory, with long logs cut to their end and the recording filtered line by
 * line. The home folder is replaced before the README is made, since the README lists the final
 * sizes.
 */
#include <flow/CoolerReport.h>
#include <flow/Diagnostics.h>
#include <flow/HostSystem.h>
#include <flow/RunLog.h>
#include <hash/Sha256.h>

#include <cooler/Cooler.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>

namespace Flow {
namespace {

// A log is kept whole up to this; a longer one keeps its end, where a failure is.
constexpr std::uintmax_t kLogBytes = 4u * 1024u * 1024u;
// A recording of summaries is small: a whole upload is one line. One larger is left out.
constexpr std::uintmax_t kRecordingBytes = 4u * 1024u * 1024u;
constexpr char kRecordingName[] = "recording.jsonl";

// Reads in binary, so that the offsets are plain byte counts. With a limit of 100, a file of 250
// bytes is read from byte 150 and gets a first line telling that 150 were left out. A file that
// cannot be opened gives an empty text.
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
    // Walks from the back, so it relies on RunLogFiles putting the newest log last. With no
    // current log the newest one is taken; with no other log the path is empty.
    const std::vector<std::filesystem::path> logs = RunLogFiles(facts.logFolder);
    for (auto log = logs.rbegin(); log != logs.rend(); ++log) {
        if (*log != facts.currentLog) {
            return *log;
        }
    }
    return {};
}

std::string ListOf(const std::vector<BundleFile>& files, const std::string& leftOut) {
    std::string text = "What this bundle holds (no package, no other device, the home folder "
                       "written as ~):\n";
    for (const BundleFile& file : files) {
        text += "  " + file.name + " (" + std::to_string(file.text.size()) + " bytes)\n";
    }
    if (!leftOut.empty()) {
        text += "Left out: this run's recording, " + leftOut + ".\n";
    }
    return text;
}

// A line of a recording of summaries with the package bytes it carries left out; nothing for a
// line that is no JSON object.
std::optional<nlohmann::ordered_json> WithoutPackageBytes(const std::string& line) {
    // Parsing without exceptions: a broken line yields a discarded value, which is no object and
    // so is dropped below.
    nlohmann::ordered_json entry = nlohmann::ordered_json::parse(line, nullptr, false);
    if (!entry.is_object()) {
        return std::nullopt;
    }
    const auto op = entry.find("op");
    if (op == entry.end() || !op->is_string()) {
        return entry;
    }
    if (*op == "data") {
        entry.erase("first");
        entry.erase("last");
    }
    const auto report = entry.find("report");
    // A written report goes only if its bytes decode to a data frame with a payload; other writes
    // keep theirs. The dataFrame key shows that a report stood here.
    if (*op == "write" && report != entry.end() && report->is_string() &&
        !Cooler::DataFramePayload(
             Hash::FromHex(report->get<std::string>()).value_or(std::vector<std::uint8_t>{}))
             .empty()) {
        entry.erase("report");
        entry["dataFrame"] = "left out";
    }
    return entry;
}

} // namespace

// With the home /home/u, "/home/u/x" becomes "~/x", while "/home/user2" stays as it is.
std::string HideHome(std::string text, const std::filesystem::path& home) {
    std::string spelt = Host::Utf8FromPath(home);
    // A trailing separator would be part of the match, and the character after it would then
    // seldom pass endsThere.
    while (spelt.size() > 1 && (spelt.back() == '/' || spelt.back() == '\\')) {
        spelt.pop_back();
    }
    // An empty home would match everywhere, and a bare "/" would turn separators into "~".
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
            // Goes on behind the "~" just written, as the text has shrunk to that one character.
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
        files.push_back({"logs/current-" + Host::Utf8FromPath(facts.currentLog.filename()),
                         TailOf(facts.currentLog, kLogBytes)});
    }
    if (const std::filesystem::path previous = PreviousLog(facts); !previous.empty()) {
        files.push_back({"logs/previous-" + Host::Utf8FromPath(previous.filename()),
                         TailOf(previous, kLogBytes)});
    }
    // Filled by RecordingForBundle when it refuses, and passed on to the README; it stays empty
    // when there was no recording to take.
    std::string leftOut;
    if (!facts.recording.empty()) {
        if (std::optional<std::string> recording = RecordingForBundle(facts.recording, leftOut)) {
            files.push_back({kRecordingName, std::move(*recording)});
        }
    }
    const std::filesystem::path home = Host::HomeFolder();
    for (BundleFile& file : files) {
        file.text = HideHome(std::move(file.text), home);
    }
    // ListOf runs before the insertion, so the README does not list itself.
    files.insert(files.begin(), {"README.txt", ListOf(files, leftOut)});
    return files;
}

// Returns the filtered recording, or nothing with the reason in `why`. The first line must be a
// header that names this kind of recording and declares its data frames as summaries; without that
// declaration the whole file is left out.
std::optional<std::string> RecordingForBundle(const std::filesystem::path& path, std::string& why) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    std::ifstream file(path, std::ios::binary);
    if (error || !file) {
        why = "it cannot be read";
        return std::nullopt;
    }
    if (size > kRecordingBytes) {
        why = "it is larger than " + std::to_string(kRecordingBytes) + " bytes";
        return std::nullopt;
    }
    std::string line;
    std::getline(file, line);
    const nlohmann::ordered_json header = nlohmann::ordered_json::parse(line, nullptr, false);
    if (!header.is_object() || header.value("recording", "") != "orvik-cooler-traffic") {
        why = "it is no recording of the traffic";
        return std::nullopt;
    }
    if (header.value("dataFrames", "") != "summary") {
        why = "it holds the package's bytes (a recording of every frame, --record-full)";
        return std::nullopt;
    }
    std::string text = JsonText(header) + "\n";
    // Only whole lines: the last may be one the program is still writing.
    while (std::getline(file, line) && !file.eof()) {
        if (const std::optional<nlohmann::ordered_json> entry = WithoutPackageBytes(line)) {
            text += JsonText(*entry) + "\n";
        }
    }
    return text;
}

DiagnosticsFacts GatherDiagnostics(const DiagnosticsSource& source,
                                   const std::optional<HeldCooler>& held, const LogSink& log) {
    // Passing `held` lets the cooler this program has open appear with its known state and not as
    // one refused for being busy.
    const std::vector<CheckedCooler> coolers = CheckEveryCooler(log, held);
    DiagnosticsFacts facts{source.version,
                           JsonText(ListJson(coolers, ListExitCode(coolers))),
                           {},
                           source.logFolder,
                           source.currentLog,
                           source.recording};
    for (const CheckedCooler& cooler : coolers) {
        facts.coolerNodes.push_back(cooler.names.node);
    }
    return facts;
}

SavedBundle SaveDiagnostics(const std::filesystem::path& folder, const DiagnosticsFacts& facts) {
    SavedBundle saved;
    // The path is set before writing, so the caller has it along with the error when the write
    // fails.
    saved.path = UnusedName(folder / DiagnosticsName());
    saved.error = WriteZip(saved.path, DiagnosticsFiles(facts), saved.why);
    return saved;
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
    // Local time to the second: two bundles saved within one second get the same name here, and
    // UnusedName tells them apart.
    std::strftime(name, sizeof name, "orvikflasher-diagnostics-%Y%m%d-%H%M%S.zip", &local);
    return name;
}

std::filesystem::path UnusedName(const std::filesystem::path& wanted) {
    std::error_code error;
    // Looks at the name itself without following a link, so a link whose target is gone still
    // counts as taken.
    if (!std::filesystem::exists(std::filesystem::symlink_status(wanted, error))) {
        return wanted;
    }
    // Numbering starts at 2, before the extension: "a.zip" is followed by "a-2.zip", then
    // "a-3.zip".
    for (int number = 2; number < 1000; ++number) {
        std::filesystem::path other = wanted;
        other.replace_filename(Host::Utf8FromPath(wanted.stem()) + "-" + std::to_string(number) +
                               Host::Utf8FromPath(wanted.extension()));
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
