// What the upload benchmarks share: the thread's CPU clock, a meter of the CPU spent inside the
// upload's pauses, the package and its scratch folder, and how long plain sleeps last here.
#pragma once

#include "BenchPlatform.h"
#include "ScratchFolder.h"

#include <sim/PassThroughBackend.h>
#include <sim/SimHid.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

using Bench::ThreadCpuSeconds;

// What one reading of the thread's CPU clock costs the thread. The meter below reads it twice per
// pause; about one reading's worth falls inside the pause and one outside, and neither belongs to
// the upload or to the sleep.
double ClockReadSeconds();

std::vector<std::uint8_t> MakePackage(std::size_t size);
void WritePackage(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
// The data frames of a package of `size` bytes at the protocol's report length.
std::size_t DataFrames(std::size_t size);

using Bench::ScratchFolder;

// Passes everything to the simulated bus and counts the thread CPU time spent inside pauses, so
// what the upload itself costs can be told apart from what waking up from a sleep costs.
class PauseMeter final : public OrvikSim::PassThroughBackend {
public:
    explicit PauseMeter(OrvikSim::SimHidBackend& bus) : PassThroughBackend(bus) {}
    double PauseCpuSeconds() const { return pauseCpu_; }

    void Sleep(unsigned milliseconds) override {
        const double before = ThreadCpuSeconds();
        Inner().Sleep(milliseconds);
        pauseCpu_ += ThreadCpuSeconds() - before;
    }

private:
    double pauseCpu_ = 0.0;
};

// What one upload cost: its wall time, the uploading thread's CPU time and the part of that spent
// inside the pauses.
struct UploadCost {
    std::size_t dataFrames = 0;
    double wallSeconds = 0.0;
    double cpuSeconds = 0.0;
    double pauseCpuSeconds = 0.0;

    // Every frame, start and end frames included, is followed by one pause.
    std::size_t Frames() const { return dataFrames + 2; }
    // The pauses alone: the least time the upload can take.
    double FloorSeconds() const;
    double WallRatio() const { return wallSeconds / FloorSeconds(); }
    // The meter's own clock readings, about one inside and one outside each pause.
    double MeterSeconds(double clockReadSeconds) const;
    // Thread CPU per frame outside and inside the pauses, in microseconds.
    double CpuPerFrameUs(double clockReadSeconds) const;
    double PauseCpuPerFrameUs(double clockReadSeconds) const;
};

// Runs `upload` on this thread and measures it through `meter`; false when the upload failed.
bool MeasureUpload(const PauseMeter& meter, std::size_t dataFrames,
                   const std::function<bool()>& upload, UploadCost& cost);

} // namespace bench
