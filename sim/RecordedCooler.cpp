// The replay of a recording on the simulated bus. The data frames' bytes are the simulation's own
// copy (DataFrame.h): a recorder that misreads them does not pass by agreeing with itself.
#include <sim/RecordedCooler.h>

#include "DataFrame.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <span>
#include <utility>

namespace OrvikSim {
namespace {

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
    // The common length is compared before the sizes, so a wrong byte is reported ahead of a wrong
    // length: 99 f2 against 99 f1 00 gives "byte 1 is 0xf2, the recording has 0xf1".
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

} // namespace

RecordedCooler::RecordedCooler(Recording recording) : recording_(std::move(recording)) {}

// Keeps the text as the replay's verdict and fails the write with EIO. Receive looks at
// `difference_` first, so the text must not be empty, or the replay would go on past the mismatch.
RecordedAnswer RecordedCooler::Differ(std::string text) {
    difference_ = std::move(text);
    return {EIO, {}, false};
}

// Moves on to the next step and hands out copies of this one's replies. `step` stays valid after
// the increment, as it refers into the recording, not to `next_`.
RecordedAnswer RecordedCooler::Answer(const RecordedStep& step) {
    ++next_;
    return {step.error, step.replies, step.vanish};
}

// Checks a run of `step.frames` frames against one step. In a run of three, the first frame is
// compared with `report`, the second goes only into the hash and the byte count, and the third is
// compared with `last` before the totals are checked.
RecordedAnswer RecordedCooler::TakeDataFrame(const RecordedStep& step,
                                             const std::vector<std::uint8_t>& report) {
    const std::span<const std::uint8_t> payload = DataPayload(report);
    // A report without payload cuts the run short, be it another command or a data frame with
    // count 0. One too short to have a command shows as 0x00.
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
    // Until the last frame `next_` stays put, so the following report comes back to this same
    // step. The recorded error, replies and vanishing are held back for the last frame.
    if (++framesSeen_ < step.frames) {
        return {};
    }
    if (const std::string found = CompareReports(report, step.last); !found.empty()) {
        return Differ(Where(step) + ": the last data frame's " + found);
    }
    const std::string digest = Hash::ToHex(hash_.Finish());
    if (digest != step.sha256 || bytesSeen_ != step.bytes) {
        return Differ(Where(step) + ": the data frames carried " + std::to_string(bytesSeen_) +
                      " bytes with SHA-256 " + digest + ", the recording has " +
                      std::to_string(step.bytes) + " bytes with SHA-256 " + step.sha256);
    }
    // The next step may be a run too and must start from zero. The paths through Differ need no
    // such reset, since Receive takes no more frames after them.
    framesSeen_ = 0;
    bytesSeen_ = 0;
    hash_ = Hash::Sha256();
    return Answer(step);
}

RecordedAnswer RecordedCooler::Receive(const std::vector<std::uint8_t>& report) {
    std::lock_guard guard(lock_);
    // After the first difference each further report fails without being compared, which keeps the
    // earliest text and leaves `next_` at the step that did not match.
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

// Receive has released `lock_` by the time the device is called, and the answer is a copy, so its
// bytes can be moved out without harming the recording. Delays are rounded to whole milliseconds:
// 2.5 becomes 3, 0.4 becomes 0.
int RecordedCooler::OnOutputReport(SimDevice& device, const std::vector<std::uint8_t>& report) {
    RecordedAnswer answer = Receive(report);
    for (RecordedReply& reply : answer.replies) {
        device.QueueInput(std::move(reply.bytes),
                          std::chrono::milliseconds(std::llround(reply.delayMs)));
    }
    // Replies are queued before the unplugging, as the recording has them arriving ahead of the
    // cooler's loss.
    if (answer.vanish) {
        device.Unplug();
    }
    return answer.error;
}

std::string RecordedCooler::FirstDifference() const {
    std::lock_guard guard(lock_);
    return difference_;
}

// Names just the next step due, or nothing once all are played. After a difference that is the
// step that failed to match; a run whose last frame differed can thus read "5 of 5 data frames
// came".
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
    // Both copies must be taken before `recording` is moved into the cooler. The waiting reports
    // are queued further down because they need the device that AddDevice returns.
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
