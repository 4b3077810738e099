// Uploads a package to the simulated cooler with real pauses and no added latency, and prints how
// close the upload comes to its pacing floor and how much CPU each frame costs outside the pauses
// (on Windows, pauses included: its thread CPU clock is too coarse to read around each pause).
//
// Usage: upload_bench [package bytes]   (4 MiB when omitted)
#include "BenchPlatform.h"
#include "ScratchFolder.h"

#include <cooler/Cooler.h>
#include <sim/PassThroughBackend.h>
#include <sim/SimCooler.h>
#include <sim/SimHid.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t DefaultPackageSize = 4u << 20;
constexpr int Chunk = Cooler::ProtocolReportLength - 3;
constexpr double WallTarget = 1.05;
constexpr double CpuTargetMicroseconds = 5.0;
constexpr int ReferenceSleeps = 2000;

using Bench::ThreadCpuSeconds;

// What one reading of the thread's CPU clock costs the thread. The meter below reads it twice per
// pause; about one reading's worth falls inside the pause and one outside, and neither belongs to
// the upload or to the sleep.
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
        bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 8));
    }
    return bytes;
}

// Passes everything to the simulated bus and, where the platform's CPU clock allows it, counts
// the thread CPU time spent inside pauses, so what the upload itself costs can be told apart from
// what waking up from a sleep costs.
class PauseMeter final : public OrvikSim::PassThroughBackend {
public:
    PauseMeter(OrvikSim::SimHidBackend& bus, bool metering)
        : PassThroughBackend(bus), metering_(metering) {}
    double PauseCpuSeconds() const { return pauseCpu_; }

    void Sleep(unsigned milliseconds) override {
        if (!metering_) {
            Inner().Sleep(milliseconds);
            return;
        }
        const double before = ThreadCpuSeconds();
        Inner().Sleep(milliseconds);
        pauseCpu_ += ThreadCpuSeconds() - before;
    }

private:
    bool metering_;
    double pauseCpu_ = 0.0;
};

// The thread CPU time spent inside the pauses: entering and leaving the sleeps.
struct PauseCpu {
    double seconds;
    double clockReadSeconds; // what one reading of the meter's clock costs
};

struct Figures {
    std::size_t dataFrames;
    double wallSeconds;
    double cpuSeconds;              // the uploading thread's, pauses included
    std::optional<PauseCpu> pauses; // where the CPU clock can be read around every pause
    std::optional<double> plainSleepRatio;
};

void PrintWall(const Figures& figures) {
    const double floorSeconds =
        (static_cast<double>(figures.dataFrames) * Cooler::DataFramePauseMs +
         Cooler::StartFramePauseMs + Cooler::EndFramePauseMs) *
        1e-3;
    const double wallRatio = figures.wallSeconds / floorSeconds;
    std::printf("frames:              %zu (%zu data frames, start, end)\n", figures.dataFrames + 2,
                figures.dataFrames);
    std::printf("pacing floor:        %.3f s\n", floorSeconds);
    std::printf("pauses:              %s\n", Cooler::PauseMethod());
    std::printf("wall time:           %.3f s\n", figures.wallSeconds);
    std::printf("wall / floor:        %.4f  (target <= %.2f: %s)\n", wallRatio, WallTarget,
                wallRatio <= WallTarget ? "met" : "missed");
    if (figures.plainSleepRatio) {
        std::printf("for reference, plain 1 ms sleeps last %.4f x their length here\n",
                    *figures.plainSleepRatio);
    } else {
        std::printf("for reference, plain 1 ms sleeps at the upload's timer slack: n/a (no timer "
                    "slack on this platform)\n");
    }
}

void PrintCpu(const Figures& figures) {
    const auto frames = static_cast<double>(figures.dataFrames + 2);
    if (!figures.pauses) {
        std::printf("thread CPU time:     %.3f s\n", figures.cpuSeconds);
        std::printf("CPU per frame, pauses included: %.2f us  (outside the pauses: n/a, the "
                    "thread's CPU clock is too coarse here to read around each pause)\n",
                    figures.cpuSeconds / frames * 1e6);
        return;
    }
    // Every frame is followed by one pause.
    const double meterShare = figures.pauses->clockReadSeconds * frames;
    const double outsidePauses = figures.cpuSeconds - figures.pauses->seconds - meterShare;
    const double insidePauses = figures.pauses->seconds - meterShare;
    const double cpuPerFrame = outsidePauses / frames * 1e6;
    std::printf(
        "thread CPU time:     %.3f s (%.3f s inside the pauses, %.3f s reading the clock)\n",
        figures.cpuSeconds, insidePauses, 2 * meterShare);
    std::printf("CPU per frame outside the pauses: %.2f us  (target <= %.1f us: %s)\n", cpuPerFrame,
                CpuTargetMicroseconds, cpuPerFrame <= CpuTargetMicroseconds ? "met" : "missed");
    std::printf("CPU per frame inside the pauses:  %.2f us  (the kernel's sleep and wake-up)\n",
                insidePauses / frames * 1e6);
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t size = argc > 1
                                 ? static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10))
                                 : DefaultPackageSize;
    const Bench::ScratchFolder scratch("orvik-upload-bench");
    const fs::path path = scratch.Path() / "ITEPKG03.PKG";
    const std::vector<std::uint8_t> package = MakePackage(size);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(package.data()),
               static_cast<std::streamsize>(package.size()));

    OrvikSim::SimHidBackend bus;
    const bool meterPauses = Bench::CpuClockFitsPauses();
    PauseMeter meter(bus, meterPauses);
    const OrvikSim::ScopedBackend installed(meter);
    const auto cooler = OrvikSim::AddCooler(bus);
    if (!Cooler::OpenCooler()) {
        std::fprintf(stderr, "the simulated cooler did not open\n");
        return 1;
    }
    bus.SetLogging(false);
    bus.SetRealSleep(true);

    const std::size_t dataFrames = (size + Chunk - 1) / Chunk;
    const std::optional<double> plainSleepRatio = Bench::PlainSleepRatio(
        static_cast<int>(std::min<std::size_t>(ReferenceSleeps, dataFrames + 2)));
    const double clockRead = meterPauses ? ClockReadSeconds() : 0.0;
    const double cpuBefore = ThreadCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    const bool sent = Cooler::UploadPackage(path, 4, nullptr);
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wallBefore;
    const double cpu = ThreadCpuSeconds() - cpuBefore;
    g_device.Destroy();

    const auto stored = cooler->Package();
    if (!sent || !stored || stored->bytes != package || !cooler->Violations().empty()) {
        std::fprintf(stderr, "the cooler did not receive the package intact\n");
        return 1;
    }
    Figures figures{dataFrames, wall.count(), cpu, std::nullopt, plainSleepRatio};
    if (meterPauses) {
        figures.pauses = PauseCpu{meter.PauseCpuSeconds(), clockRead};
    }
    PrintWall(figures);
    PrintCpu(figures);
    return 0;
}
