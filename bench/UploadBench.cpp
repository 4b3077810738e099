// Uploads a package to the simulated cooler with real pauses and no added latency, and prints how
// close the upload comes to its pacing floor and how much CPU each frame costs outside the pauses.
//
// Usage: upload_bench [package bytes]   (4 MiB when omitted)
#include "BenchSupport.h"

#include <Cooler.h>
#include <SimCooler.h>
#include <SimHid.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace bench;

constexpr std::size_t DefaultPackageSize = 4u << 20;
constexpr double WallTarget = 1.05;
constexpr double CpuTargetMicroseconds = 5.0;
constexpr int ReferenceSleeps = 2000;

void Print(const UploadCost& cost, double clockReadSeconds, double plainSleepRatio) {
    const double wallRatio = cost.WallRatio();
    const double cpuPerFrame = cost.CpuPerFrameUs(clockReadSeconds);
    const double meterShare = cost.MeterSeconds(clockReadSeconds);
    std::printf("frames:              %zu (%zu data frames, start, end)\n", cost.Frames(),
                cost.dataFrames);
    std::printf("pacing floor:        %.3f s\n", cost.FloorSeconds());
    std::printf("wall time:           %.3f s\n", cost.wallSeconds);
    std::printf("wall / floor:        %.4f  (target <= %.2f: %s)\n", wallRatio, WallTarget,
                wallRatio <= WallTarget ? "met" : "missed");
    std::printf("for reference, plain 1 ms sleeps last %.4f x their length here\n",
                plainSleepRatio);
    std::printf(
        "thread CPU time:     %.3f s (%.3f s inside the pauses, %.3f s reading the clock)\n",
        cost.cpuSeconds, cost.pauseCpuSeconds - meterShare, 2 * meterShare);
    std::printf("CPU per frame outside the pauses: %.2f us  (target <= %.1f us: %s)\n", cpuPerFrame,
                CpuTargetMicroseconds, cpuPerFrame <= CpuTargetMicroseconds ? "met" : "missed");
    std::printf("CPU per frame inside the pauses:  %.2f us  (the kernel's sleep and wake-up)\n",
                cost.PauseCpuPerFrameUs(clockReadSeconds));
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t size = argc > 1
                                 ? static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10))
                                 : DefaultPackageSize;
    const ScratchFolder scratch;
    const fs::path path = scratch.Path() / "ITEPKG03.PKG";
    const std::vector<std::uint8_t> package = MakePackage(size);
    WritePackage(path, package);

    OrvikSim::SimHidBackend bus;
    PauseMeter meter(bus);
    const OrvikSim::ScopedBackend installed(meter);
    const auto cooler = OrvikSim::AddCooler(bus);
    if (!OpenCooler()) {
        std::fprintf(stderr, "the simulated cooler did not open\n");
        return 1;
    }
    bus.SetLogging(false);
    bus.SetRealSleep(true);

    const std::size_t dataFrames = DataFrames(size);
    const double plainSleepRatio =
        PlainSleepRatio(static_cast<int>(std::min<std::size_t>(ReferenceSleeps, dataFrames + 2)));
    const double clockRead = ClockReadSeconds();
    UploadCost cost;
    const bool sent = MeasureUpload(
        meter, dataFrames, [&] { return UploadPackage(path, 4, nullptr); }, cost);
    g_device.Destroy();

    const auto stored = cooler->Package();
    if (!sent || !stored || stored->bytes != package || !cooler->Violations().empty()) {
        std::fprintf(stderr, "the cooler did not receive the package intact\n");
        return 1;
    }
    Print(cost, clockRead, plainSleepRatio);
    return 0;
}
