// A recorded cooler on the simulated bus: it stands where the recording's cooler stood, answers
// each report the program writes as the recording says the real one did (its reply, a reply that
// came late or never, a failed write, the cooler gone), and checks each report against the one
// the recording holds at that point. docs/recording.md describes the recordings.
#pragma once

#include <hash/Sha256.h>
#include <sim/Recording.h>
#include <sim/SimHid.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace OrvikSim {

// What the recorded cooler does with one report the program wrote.
struct RecordedAnswer {
    int error = 0; // the write fails with this code
    std::vector<RecordedReply> replies;
    bool vanish = false; // the cooler is gone after this report
};

// The recorded cooler itself, on no transport in particular: the simulated bus's device here, a
// virtual device on the host's HID stack in orvik-virtual-cooler.
class RecordedCooler final : public DeviceModel {
public:
    explicit RecordedCooler(Recording recording);

    // Checks one written report against the recording and says what the cooler did then.
    RecordedAnswer Receive(const std::vector<std::uint8_t>& report);
    int OnOutputReport(SimDevice& device, const std::vector<std::uint8_t>& report) override;

    // The first report the program sent that the recording does not have at that point, named
    // by the recording's line and the first byte that differs; empty while there is none. After
    // it every write fails.
    std::string FirstDifference() const;
    // What of the recording the program has not sent; empty once it sent all of it.
    std::string Unplayed() const;
    const Recording& Played() const { return recording_; }

private:
    RecordedAnswer TakeDataFrame(const RecordedStep& step, const std::vector<std::uint8_t>& report);
    RecordedAnswer Answer(const RecordedStep& step);
    RecordedAnswer Differ(std::string text);

    mutable std::mutex lock_;
    Recording recording_;
    std::size_t next_ = 0;
    unsigned framesSeen_ = 0;
    Hash::Sha256 hash_;
    std::uint64_t bytesSeen_ = 0;
    std::string difference_;
};

// Stands the recording's cooler on the bus, with the reports it had waiting before the first
// write already queued.
std::shared_ptr<RecordedCooler> AddRecordedCooler(SimHidBackend& bus, Recording recording);

} // namespace OrvikSim
