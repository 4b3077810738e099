// Feeds arbitrary text to the recording reader, then replays what it took: the reader must take
// or refuse each input within its limits (docs/recording.md) without reading outside it, and the
// replay of whatever it took must hold.
#include <sim/RecordedCooler.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

void Check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

// What the reader promises of every recording it took.
void CheckLimits(const OrvikSim::Recording& recording) {
    Check(recording.steps.size() <= OrvikSim::MaxSteps);
    Check(recording.descriptor.size() <= OrvikSim::MaxDescriptorBytes);
    Check(recording.steps.empty() || recording.deviceLine >= 2);
    std::size_t replies = recording.waiting.size();
    for (const OrvikSim::RecordedStep& step : recording.steps) {
        replies += step.replies.size();
        for (const OrvikSim::RecordedReply& reply : step.replies) {
            Check(reply.delayMs >= 0 && reply.delayMs <= OrvikSim::MaxWaitMs);
        }
    }
    Check(replies <= OrvikSim::MaxReplies);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    OrvikSim::Recording recording =
        OrvikSim::ParseRecording(std::string(reinterpret_cast<const char*>(data), size));
    CheckLimits(recording);
    // Each recorded write sent back as it stands, and the first once spoiled, so that both the
    // path of a match and the one of a difference run. Without runs of data frames, which are
    // sent here as their first and last frame only, the recording's own writes replay it whole.
    std::vector<std::vector<std::uint8_t>> writes;
    bool runs = false;
    for (const OrvikSim::RecordedStep& step : recording.steps) {
        writes.push_back(step.report);
        if (step.dataRun) {
            writes.push_back(step.last);
            runs = true;
        }
    }
    OrvikSim::RecordedCooler cooler(std::move(recording));
    for (std::vector<std::uint8_t>& report : writes) {
        cooler.Receive(report);
    }
    Check(runs || (cooler.FirstDifference().empty() && cooler.Unplayed().empty()));
    if (!writes.empty() && !writes.front().empty()) {
        writes.front().back() ^= 0x01;
        OrvikSim::RecordedCooler spoiled(
            OrvikSim::ParseRecording(std::string(reinterpret_cast<const char*>(data), size)));
        spoiled.Receive(writes.front());
        Check(!spoiled.FirstDifference().empty());
    }
    return 0;
}
