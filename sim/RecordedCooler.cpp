// The replay of a recording on the simulated bus. The data frames' bytes are the simulation's own
// copy, as in SimCooler.cpp: a recorder that misreads them does not pass by agreeing with itself.
#include <sim/RecordedCooler.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>
#include <sstream>
#include <utility>

namespace OrvikSim {
namespace {

constexpr char RecordingName[] = "orvik-cooler-traffic";
constexpr int RecordingVersion = 1;
constexpr std::uint8_t ReportId = 0x99;
constexpr std::uint8_t DataCommand = 0xF2;
constexpr std::size_t DataHeader = 3;

std::optional<std::vector<std::uint8_t>> FromHex(const std::string& text) {
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t at = 0; at < text.size(); at += 2) {
        unsigned value = 0;
        if (std::sscanf(text.substr(at, 2).c_str(), "%2x", &value) != 1) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

std::uint16_t HexNumber(const nlohmann::json& line, const char* key) {
    return static_cast<std::uint16_t>(std::strtoul(line.value(key, "0").c_str(), nullptr, 16));
}

std::span<const std::uint8_t> Payload(const std::vector<std::uint8_t>& report) {
    if (report.size() <= DataHeader || report[0] != ReportId || report[1] != DataCommand) {
        return {};
    }
    const std::size_t count = std::min<std::size_t>(report[2], report.size() - DataHeader);
    return std::span(report).subspan(DataHeader, count);
}

std::string Byte(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

std::string Where(const RecordedStep& step) {
    char text[96];
    std::snprintf(text, sizeof text, "line %d of the recording (%s at %.3f ms)", step.line,
                  step.dataRun ? "the data frames" : "a write", step.t);
    return text;
}

// The first difference between two reports, or empty.
std::string CompareReports(const std::vector<std::uint8_t>& sent,
                           const std::vector<std::uint8_t>& recorded) {
    for (std::size_t at = 0; at < std::min(sent.size(), recorded.size()); ++at) {
        if (sent[at] != recorded[at]) {
            return "byte " + std::to_string(at) + " is " + Byte(sent[at]) + ", the recording has " +
                   Byte(recorded[at]);
        }
    }
    if (sent.size() != recorded.size()) {
        return "the report has " + std::to_string(sent.size()) + " bytes, the recording " +
               std::to_string(recorded.size());
    }
    return {};
}

// One parsed line of the recording's exchanges.
struct Entry {
    int line = 0;
    std::string op;
    double t = 0;
    int error = 0;
    int wait = 0; // a read's bound in milliseconds
    std::vector<std::uint8_t> report;
    RecordedStep step; // for a write or a run of data frames
};

bool Succeeded(const Entry& entry) {
    return entry.error == 0 && (entry.op == "write" || entry.op == "data" ||
                                (entry.op == "read" && !entry.report.empty()));
}

bool Failed(const Entry& entry) {
    return entry.error != 0 && (entry.op == "write" || entry.op == "read");
}

// Where nothing succeeded after a failure, the cooler was gone from that failure on.
std::size_t VanishedAt(const std::vector<Entry>& entries) {
    std::size_t after = 0;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        if (Succeeded(entries[index])) {
            after = index + 1;
        }
    }
    for (std::size_t index = after; index < entries.size(); ++index) {
        if (Failed(entries[index])) {
            return index;
        }
    }
    return entries.size();
}

bool ReadHeader(const nlohmann::json& line, Recording& recording) {
    if (line.value("recording", "") != RecordingName) {
        recording.problem = "line 1 is no recording's header";
        return false;
    }
    if (line.value("version", 0) != RecordingVersion) {
        recording.problem = "the recording's version is not " + std::to_string(RecordingVersion);
        return false;
    }
    recording.program = line.value("program", "");
    recording.platform = line.value("platform", "");
    recording.fullFrames = line.value("dataFrames", "") == "full";
    return true;
}

void ReadDevice(const nlohmann::json& line, Recording& recording) {
    recording.descriptor =
        FromHex(line.value("descriptor", "")).value_or(std::vector<std::uint8_t>{});
    DeviceTraits& device = recording.device;
    device.vendorId = HexNumber(line, "vendor");
    device.productId = HexNumber(line, "product");
    device.usagePage = HexNumber(line, "usagePage");
    device.inputReportLength = line.value("inputLength", std::uint16_t{0});
    device.outputReportLength = line.value("outputLength", std::uint16_t{0});
    device.featureReportLength = line.value("featureLength", std::uint16_t{0});
}

RecordedStep StepOf(const Entry& entry, const nlohmann::json& line) {
    RecordedStep step;
    step.line = entry.line;
    step.t = entry.t;
    step.report = entry.report;
    step.error = entry.error;
    if (entry.op == "data") {
        step.dataRun = true;
        step.frames = line.value("frames", 0U);
        step.bytes = line.value("bytes", std::uint64_t{0});
        step.sha256 = line.value("sha256", "");
        step.last = FromHex(line.value("last", "")).value_or(std::vector<std::uint8_t>{});
    }
    return step;
}

// Turns the exchanges into what the program writes and what the cooler answered after each. A
// read that waited returned as its report arrived; one that did not wait found its report
// already there, and it is taken to have come by the exchange before it, so that reports read one
// after the other arrive together as they did.
void BuildSteps(const std::vector<Entry>& entries, Recording& recording) {
    const std::size_t vanished = VanishedAt(entries);
    std::vector<RecordedReply>* replies = &recording.waiting;
    double since = 0;
    double previous = 0;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const Entry& entry = entries[index];
        if (entry.op == "write" || entry.op == "data") {
            recording.steps.push_back(entry.step);
            replies = &recording.steps.back().replies;
            since = entry.t;
        } else if (entry.op == "read" && !entry.report.empty()) {
            const double arrival = entry.wait != 0 ? entry.t : previous;
            replies->push_back({entry.report, std::max(0.0, arrival - since)});
        }
        if (index == vanished && !recording.steps.empty()) {
            recording.steps.back().vanish = true;
        }
        previous = entry.t;
    }
}

// Reads one line after the header into `recording` or `entries`; false, with the reason in
// `recording.problem`, when the line is not one of a recording. A field of the wrong type throws.
bool ReadLine(const std::string& text, Recording& recording, std::vector<Entry>& entries,
              bool& device) {
    nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
    if (line.is_discarded() || !line.is_object()) {
        recording.problem = "line " + std::to_string(recording.lines) +
                            " does not parse: the recording ends before it";
        return false;
    }
    if (recording.lines == 1) {
        return ReadHeader(line, recording);
    }
    const std::string op = line.value("op", "");
    if (op == "device") {
        if (!device) {
            ReadDevice(line, recording);
        }
        device = true;
        return true;
    }
    const std::optional<std::vector<std::uint8_t>> report =
        FromHex(line.value(op == "data" ? "first" : "report", ""));
    if (!report) {
        recording.problem =
            "line " + std::to_string(recording.lines) + " has a report that is not hex";
        return false;
    }
    Entry entry{
        recording.lines, op, line.value("t", 0.0), line.value("error", 0), line.value("wait", 0),
        *report,         {}};
    entry.step = StepOf(entry, line);
    entries.push_back(std::move(entry));
    return true;
}

} // namespace

Recording ParseRecording(const std::string& text) {
    Recording recording;
    std::istringstream in(text);
    std::string textLine;
    std::vector<Entry> entries;
    bool device = false;
    bool header = false;
    while (std::getline(in, textLine)) {
        ++recording.lines;
        try {
            if (!ReadLine(textLine, recording, entries, device)) {
                break;
            }
        } catch (const nlohmann::json::exception& error) {
            recording.problem = "line " + std::to_string(recording.lines) + ": " + error.what();
            break;
        }
        header = true;
    }
    if (!header) {
        return recording;
    }
    if (!device) {
        recording.problem = "the recording names no cooler";
        return recording;
    }
    BuildSteps(entries, recording);
    return recording;
}

Recording LoadRecording(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        Recording recording;
        recording.problem = "cannot read " + path;
        return recording;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return ParseRecording(text.str());
}

RecordedCooler::RecordedCooler(Recording recording) : recording_(std::move(recording)) {}

RecordedAnswer RecordedCooler::Differ(std::string text) {
    difference_ = std::move(text);
    return {EIO, {}, false};
}

RecordedAnswer RecordedCooler::Answer(const RecordedStep& step) {
    ++next_;
    return {step.error, step.replies, step.vanish};
}

RecordedAnswer RecordedCooler::TakeDataFrame(const RecordedStep& step,
                                             const std::vector<std::uint8_t>& report) {
    const std::span<const std::uint8_t> payload = Payload(report);
    if (payload.empty()) {
        return Differ(Where(step) + ": the recording has " + std::to_string(step.frames) +
                      " data frames here, the program sent " + std::to_string(framesSeen_) +
                      " and then a report with command " + Byte(report.size() > 1 ? report[1] : 0));
    }
    if (framesSeen_ == 0) {
        if (const std::string found = CompareReports(report, step.report); !found.empty()) {
            return Differ(Where(step) + ": the first data frame's " + found);
        }
    }
    hash_.Update(payload);
    bytesSeen_ += payload.size();
    if (++framesSeen_ < step.frames) {
        return {};
    }
    if (const std::string found = CompareReports(report, step.last); !found.empty()) {
        return Differ(Where(step) + ": the last data frame's " + found);
    }
    const std::string digest = ToHex(hash_.Finish());
    if (digest != step.sha256 || bytesSeen_ != step.bytes) {
        return Differ(Where(step) + ": the data frames carried " + std::to_string(bytesSeen_) +
                      " bytes with SHA-256 " + digest + ", the recording has " +
                      std::to_string(step.bytes) + " bytes with SHA-256 " + step.sha256);
    }
    framesSeen_ = 0;
    bytesSeen_ = 0;
    hash_ = Sha256();
    return Answer(step);
}

RecordedAnswer RecordedCooler::Receive(const std::vector<std::uint8_t>& report) {
    std::lock_guard guard(lock_);
    if (!difference_.empty()) {
        return {EIO, {}, false};
    }
    if (next_ >= recording_.steps.size()) {
        return Differ("the program wrote a report with command " +
                      Byte(report.size() > 1 ? report[1] : 0) + " after the recording's end");
    }
    const RecordedStep& step = recording_.steps[next_];
    if (step.dataRun) {
        return TakeDataFrame(step, report);
    }
    if (const std::string found = CompareReports(report, step.report); !found.empty()) {
        return Differ(Where(step) + ": " + found);
    }
    return Answer(step);
}

int RecordedCooler::OnOutputReport(SimDevice& device, const std::vector<std::uint8_t>& report) {
    RecordedAnswer answer = Receive(report);
    for (RecordedReply& reply : answer.replies) {
        device.QueueInput(std::move(reply.bytes),
                          std::chrono::milliseconds(static_cast<long long>(reply.delayMs + 0.5)));
    }
    if (answer.vanish) {
        device.Unplug();
    }
    return answer.error;
}

std::string RecordedCooler::FirstDifference() const {
    std::lock_guard guard(lock_);
    return difference_;
}

std::string RecordedCooler::Unplayed() const {
    std::lock_guard guard(lock_);
    if (next_ >= recording_.steps.size()) {
        return {};
    }
    const RecordedStep& step = recording_.steps[next_];
    std::string text = Where(step) + " was not sent";
    if (step.dataRun) {
        text += ": " + std::to_string(framesSeen_) + " of " + std::to_string(step.frames) +
                " data frames came";
    }
    return text;
}

std::shared_ptr<RecordedCooler> AddRecordedCooler(SimHidBackend& bus, Recording recording) {
    const DeviceTraits traits = recording.device;
    std::vector<RecordedReply> waiting = recording.waiting;
    auto cooler = std::make_shared<RecordedCooler>(std::move(recording));
    SimDevice& device = bus.AddDevice(traits, cooler);
    for (RecordedReply& reply : waiting) {
        device.QueueInput(std::move(reply.bytes));
    }
    return cooler;
}

} // namespace OrvikSim
