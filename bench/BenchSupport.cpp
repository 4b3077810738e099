/*
 * Makes the benchmarks' package and splits an upload's cost into its parts. MeasureUpload takes
 * differences of the clocks and the pause meter around one run. The UploadCost methods then sum up
 * the pauses as a floor and take the meter's own clock readings out of the CPU figures.
 */
#include "BenchSupport.h"

#include <cooler/Cooler.h>

#include <chrono>
#include <fstream>

namespace bench {

double ClockReadSeconds() {
    constexpr int Reads = 10000;
    const double first = ThreadCpuSeconds();
    double last = first;
    for (int i = 0; i < Reads; ++i) {
        last = ThreadCpuSeconds();
    }
    return (last - first) / Reads;
}

std::vector<std::uint8_t> MakePackage(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The shifted term makes neighbouring 256-byte blocks differ: byte 0 is 0, byte 256 is 256
        // * 131 + 1, stored as 1.
        bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 8));
    }
    return bytes;
}

void WritePackage(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

std::size_t DataFrames(std::size_t size) {
    const std::size_t chunk = Cooler::ProtocolReportLength - 3;
    // Rounds up: one byte more than a full chunk takes a second frame, and an empty package takes
    // none.
    return (size + chunk - 1) / chunk;
}

double UploadCost::FloorSeconds() const {
    return (static_cast<double>(dataFrames) * Cooler::DataFramePauseMs + Cooler::StartFramePauseMs +
            Cooler::EndFramePauseMs) *
           1e-3;
}

double UploadCost::MeterSeconds(double clockReadSeconds) const {
    return clockReadSeconds * static_cast<double>(Frames());
}

double UploadCost::CpuPerFrameUs(double clockReadSeconds) const {
    // With 100 frames, 10 ms of CPU, 6 ms of it in pauses, and 1 us per reading, 3.9 ms remain, or
    // 39 us per frame.
    const double outsidePauses = cpuSeconds - pauseCpuSeconds - MeterSeconds(clockReadSeconds);
    return outsidePauses / static_cast<double>(Frames()) * 1e6;
}

double UploadCost::PauseCpuPerFrameUs(double clockReadSeconds) const {
    const double insidePauses = pauseCpuSeconds - MeterSeconds(clockReadSeconds);
    return insidePauses / static_cast<double>(Frames()) * 1e6;
}

bool MeasureUpload(const PauseMeter& meter, std::size_t dataFrames,
                   const std::function<bool()>& upload, UploadCost& cost) {
    const double pauseBefore = meter.PauseCpuSeconds();
    const double cpuBefore = ThreadCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    const bool done = upload();
    // Taken before the other end readings, so their cost stays out of the wall time.
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wallBefore;
    cost.dataFrames = dataFrames;
    cost.cpuSeconds = ThreadCpuSeconds() - cpuBefore;
    cost.wallSeconds = wall.count();
    cost.pauseCpuSeconds = meter.PauseCpuSeconds() - pauseBefore;
    return done;
}

} // namespace bench
