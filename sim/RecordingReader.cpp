// The recording reader: a recording's file, line by line, into the steps a replay plays, within
// the limits of sim/Recording.h.
#include <sim/Recording.h>

#include "DataFrame.h"
#include "RecordingFile.h"

#include <hash/Sha256.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <optional>
#include <span>
#include <sstream>
#include <utility>

namespace OrvikSim {
namespace {

constexpr char RecordingName[] = "orvik-cooler-traffic";
constexpr int RecordingVersion = 1;

// A recording beyond what a replay takes: the reader stops and keeps nothing of it.
struct Refusal {
    std::string reason;
};

std::string LineName(int line) {
    return "line " + std::to_string(line);
}

[[noreturn]] void Refuse(int line, const std::string& reason) {
    throw Refusal{LineName(line) + ": " + reason};
}

std::string Decimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

// A number field in [low, high], or `fallback` where the line has none; one of another type
// throws the reader's type error. Read as a double first, so that no value of the file reaches
// a conversion that could overflow.
double Number(const nlohmann::json& line, int lineNumber, const char* key, double fallback,
              double low, double high) {
    const auto found = line.find(key);
    if (found == line.end()) {
        return fallback;
    }
    const double value = found->get<double>();
    if (!std::isfinite(value) || value < low || value > high) {
        Refuse(lineNumber, std::string("its \"") + key + "\" is " + found->dump() + ", outside " +
                               Decimal(low) + " to " + Decimal(high));
    }
    return value;
}

// "0x" and one to four hex digits; 0 where the line has none.
std::uint16_t HexNumber(const nlohmann::json& line, int lineNumber, const char* key) {
    const std::string text = line.value(key, "0x0");
    unsigned value = 0;
    bool valid = text.size() > 2 && text.size() <= 6 && text.starts_with("0x");
    for (std::size_t at = 2; valid && at < text.size(); ++at) {
        const int digit = Hash::HexDigit(text[at]);
        valid = digit >= 0;
        value = value << 4 | static_cast<unsigned>(std::max(digit, 0));
    }
    if (!valid) {
        Refuse(lineNumber, std::string("its \"") + key + "\" is no 16-bit hex number");
    }
    return static_cast<std::uint16_t>(value);
}

// One line's exchange, as far as the replay needs it.
struct Entry {
    int line = 0;
    std::string op;
    double t = 0;
    int error = 0;
    double wait = 0; // a read's bound in milliseconds
    std::vector<std::uint8_t> report;
};

bool Succeeded(const Entry& entry) {
    return entry.error == 0 && (entry.op == "write" || entry.op == "data" ||
                                (entry.op == "read" && !entry.report.empty()));
}

bool Failed(const Entry& entry) {
    return entry.error != 0 && (entry.op == "write" || entry.op == "read");
}

// Reads a recording one line at a time into its steps. A read that waited returned as its report
// arrived; one that did not wait found its report already there, and it is taken to have come by
// the exchange before it, so that reports read one after the other arrive together as they did.
// Where nothing succeeded after a failure, the cooler was gone from that failure on.
class Reader {
public:
    explicit Reader(Recording& recording) : recording_(recording) {}

    // False, with the reason in the recording's problem, where the recording ends early: at a
    // last line the file's end cut off (`cut`), as a crash while writing it leaves it. A whole
    // line that is no JSON object is refused.
    bool Take(const std::string& text, bool cut) {
        nlohmann::json line;
        try {
            line = nlohmann::json::parse(text);
        } catch (const nlohmann::json::parse_error& error) {
            if (!cut) {
                Refuse(recording_.lines, text.empty() ? std::string("an empty line")
                                                      : "not JSON, from its byte " +
                                                            std::to_string(error.byte) + " on");
            }
        }
        if (!line.is_object()) {
            if (!cut) {
                Refuse(recording_.lines, "a JSON value that is no object");
            }
            recording_.problem =
                LineName(recording_.lines) + " does not parse: the recording ends before it";
            return false;
        }
        if (recording_.lines == 1) {
            return ReadHeader(line);
        }
        return ReadExchange(line);
    }

    // Ends the last run and marks where the cooler vanished.
    void Finish() {
        FlushRun();
        if (vanishStep_) {
            recording_.steps[*vanishStep_].vanish = true;
        }
    }

    bool HasDevice() const { return device_; }

private:
    bool ReadHeader(const nlohmann::json& line) {
        if (line.value("recording", "") != RecordingName) {
            recording_.problem = "line 1 is no recording's header";
            return false;
        }
        // Compared as the file's number: a huge one must not reach a conversion to int.
        if (const auto version = line.find("version");
            version == line.end() || *version != RecordingVersion) {
            recording_.problem =
                "the recording's version is not " + std::to_string(RecordingVersion);
            return false;
        }
        recording_.program = line.value("program", "");
        recording_.platform = line.value("platform", "");
        recording_.fullFrames = line.value("dataFrames", "") == "full";
        return true;
    }

    void ReadDevice(const nlohmann::json& line) {
        const int at = recording_.lines;
        const auto descriptor = Hash::FromHex(line.value("descriptor", ""));
        if (!descriptor) {
            Refuse(at, "its descriptor is not hex");
        }
        if (descriptor->size() > MaxDescriptorBytes) {
            Refuse(at, "its descriptor has " + std::to_string(descriptor->size()) +
                           " bytes, more than " + std::to_string(MaxDescriptorBytes));
        }
        recording_.descriptor = *descriptor;
        recording_.deviceLine = at;
        DeviceTraits& device = recording_.device;
        device.vendorId = HexNumber(line, at, "vendor");
        device.productId = HexNumber(line, at, "product");
        device.usagePage = HexNumber(line, at, "usagePage");
        device.inputReportLength =
            static_cast<std::uint16_t>(Number(line, at, "inputLength", 0, 0, 0xFFFF));
        device.outputReportLength =
            static_cast<std::uint16_t>(Number(line, at, "outputLength", 0, 0, 0xFFFF));
        device.featureReportLength =
            static_cast<std::uint16_t>(Number(line, at, "featureLength", 0, 0, 0xFFFF));
    }

    bool ReadExchange(const nlohmann::json& line) {
        const int at = recording_.lines;
        Entry entry;
        entry.line = at;
        entry.op = line.value("op", "");
        entry.t = Number(line, at, "t", 0, 0, 1e15);
        if (entry.op == "device") {
            FlushRun();
            if (!device_) {
                ReadDevice(line);
            }
            device_ = true;
            return true;
        }
        Number(line, at, "ms", 0, 0, MaxWaitMs);
        entry.wait = Number(line, at, "wait", 0, -1, MaxWaitMs);
        entry.error = static_cast<int>(Number(line, at, "error", 0, INT32_MIN, INT32_MAX));
        const auto report = Hash::FromHex(line.value(entry.op == "data" ? "first" : "report", ""));
        if (!report) {
            recording_.problem = LineName(at) + " has a report that is not hex";
            return false;
        }
        entry.report = *report;
        if (entry.op == "write" && entry.error == 0 && !DataPayload(entry.report).empty()) {
            AddFrame(entry);
        } else if (entry.op != "pause" || !run_) {
            FlushRun();
            Add(entry, line);
        }
        previous_ = entry.t;
        return true;
    }

    void TrackVanish(const Entry& entry) {
        if (Succeeded(entry)) {
            failed_ = false;
            vanishStep_.reset();
        } else if (Failed(entry) && !failed_) {
            failed_ = true;
            if (!recording_.steps.empty()) {
                vanishStep_ = recording_.steps.size() - 1;
            }
        }
    }

    void Add(const Entry& entry, const nlohmann::json& line) {
        if (entry.op == "write" || entry.op == "data") {
            RecordedStep step;
            step.line = entry.line;
            step.t = entry.t;
            step.report = entry.report;
            step.error = entry.error;
            since_ = entry.t;
            if (entry.op == "data") {
                ReadRun(line, step);
            }
            Push(std::move(step));
        } else if (entry.op == "read" && !entry.report.empty()) {
            AddReply(entry);
        }
        TrackVanish(entry);
    }

    void ReadRun(const nlohmann::json& line, RecordedStep& step) {
        const int at = step.line;
        step.dataRun = true;
        step.frames = static_cast<unsigned>(
            Number(line, at, "frames", 0, 1, static_cast<double>(MaxDataFrames)));
        step.bytes = static_cast<std::uint64_t>(
            Number(line, at, "bytes", 0, 0, static_cast<double>(MaxDataBytes)));
        step.sha256 = line.value("sha256", "");
        step.last = Hash::FromHex(line.value("last", "")).value_or(std::vector<std::uint8_t>{});
        // The replies to a run come after its last frame.
        since_ = Number(line, at, "end", step.t, step.t, 1e15);
    }

    void Push(RecordedStep step) {
        if (recording_.steps.size() == MaxSteps) {
            Refuse(step.line, "more than " + std::to_string(MaxSteps) + " writes");
        }
        recording_.steps.push_back(std::move(step));
    }

    void AddReply(const Entry& entry) {
        if (++replies_ > MaxReplies) {
            Refuse(entry.line, "more than " + std::to_string(MaxReplies) + " reports read");
        }
        const double arrival = entry.wait != 0 ? entry.t : previous_;
        if (recording_.steps.empty()) {
            recording_.waiting.push_back({entry.report, 0});
            return;
        }
        const double delay = std::max(0.0, arrival - since_);
        if (delay > MaxWaitMs) {
            Refuse(entry.line, "a report read " + Decimal(delay) +
                                   " ms after the write it answers; a replay waits at most " +
                                   Decimal(MaxWaitMs) + " ms");
        }
        recording_.steps.back().replies.push_back({entry.report, delay});
    }

    // A --record-full upload's data frame: it joins the run the frames before it began.
    void AddFrame(const Entry& entry) {
        if (!run_) {
            run_.emplace();
            run_->line = entry.line;
            run_->t = entry.t;
            run_->dataRun = true;
            run_->report = entry.report;
            runHash_ = Hash::Sha256();
        }
        const std::span<const std::uint8_t> payload = DataPayload(entry.report);
        runHash_.Update(payload);
        run_->bytes += payload.size();
        run_->last = entry.report;
        runEnd_ = entry.t;
        if (++run_->frames > MaxDataFrames) {
            Refuse(entry.line, "more than " + std::to_string(MaxDataFrames) + " data frames");
        }
        TrackVanish(entry);
    }

    void FlushRun() {
        if (!run_) {
            return;
        }
        run_->sha256 = Hash::ToHex(runHash_.Finish());
        since_ = runEnd_;
        Push(std::move(*run_));
        run_.reset();
    }

    Recording& recording_;
    bool device_ = false;
    double since_ = 0;
    double previous_ = 0;
    std::size_t replies_ = 0;
    bool failed_ = false;
    std::optional<std::size_t> vanishStep_;
    std::optional<RecordedStep> run_;
    Hash::Sha256 runHash_;
    double runEnd_ = 0;
};

enum class LineRead { Line, Cut, End, TooLong };

// The next line without its '\n', read no further than MaxLineBytes; Cut where the file ends
// before its '\n'.
LineRead NextLine(std::istream& in, std::vector<char>& buffer, std::string& line) {
    buffer.resize(MaxLineBytes + 2);
    in.getline(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto count = static_cast<std::size_t>(in.gcount());
    if (count == 0) {
        return LineRead::End;
    }
    if (in.fail() && !in.eof()) {
        return LineRead::TooLong;
    }
    const std::size_t length = in.eof() ? count : count - 1;
    if (length > MaxLineBytes) {
        return LineRead::TooLong;
    }
    line.assign(buffer.data(), length);
    return in.eof() ? LineRead::Cut : LineRead::Line;
}

void Drop(Recording& recording, std::string problem) {
    recording.steps.clear();
    recording.waiting.clear();
    recording.problem = std::move(problem);
}

} // namespace

Recording ReadRecording(std::istream& in) {
    Recording recording;
    Reader reader(recording);
    std::vector<char> buffer;
    std::string text;
    bool header = false;
    try {
        for (LineRead read; (read = NextLine(in, buffer, text)) != LineRead::End;) {
            if (++recording.lines > MaxLines) {
                Refuse(recording.lines, "more than " + std::to_string(MaxLines) + " lines");
            }
            if (read == LineRead::TooLong) {
                Refuse(recording.lines, "longer than " + std::to_string(MaxLineBytes) + " bytes");
            }
            try {
                if (!reader.Take(text, read == LineRead::Cut)) {
                    break;
                }
            } catch (const nlohmann::json::exception& error) {
                recording.problem = LineName(recording.lines) + ": " + error.what();
                break;
            }
            header = true;
        }
        reader.Finish();
    } catch (const Refusal& refusal) {
        Drop(recording, refusal.reason);
        return recording;
    }
    if (header && !reader.HasDevice()) {
        Drop(recording, "the recording names no cooler");
    }
    return recording;
}

Recording ParseRecording(const std::string& text) {
    std::istringstream in(text);
    return ReadRecording(in);
}

Recording LoadRecording(const std::string& path) {
    RecordingFile file(path);
    Recording recording;
    if (file.Problem().empty()) {
        std::istream in(&file);
        recording = ReadRecording(in);
    }
    if (!file.Problem().empty()) {
        // Its readers name the file before the problem, as they name it before a line's.
        Drop(recording, "cannot read it: " + file.Problem());
    }
    return recording;
}

} // namespace OrvikSim
