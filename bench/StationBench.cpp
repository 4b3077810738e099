// Runs `orvikflash station --once` in-process on the simulated bus with real pauses: first with
// one cooler, then with four at once, each sent the same package, and prints the two side by
// side. Uploads are paced by the protocol's pauses, not by the CPU, so four at once should take
// about as long as one (target: wall time <= 1.15 x one cooler's) at the same CPU per frame.
//
// Usage: station_bench [package bytes]   (4 MiB when omitted)
#include "BenchSupport.h"

#include <OrvikFlashTool.h>
#include <sim/SimCooler.h>
#include <sim/SimHid.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace bench;

constexpr std::size_t DefaultPackageSize = 4u << 20;
constexpr int Coolers = 4;
constexpr double WallTarget = 1.15;

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct StationCost {
    double wallSeconds = 0.0;
    double cpuSeconds = 0.0;
    bool intact = false;
};

// One station run with `coolers` simulated coolers, each of which must receive the package whole.
StationCost RunStation(int coolers, const fs::path& path,
                       const std::vector<std::uint8_t>& package) {
    OrvikSim::SimHidBackend bus;
    bus.SetLogging(false);
    bus.SetRealSleep(true);
    const OrvikSim::ScopedBackend installed(bus);
    std::vector<std::shared_ptr<OrvikSim::SimCooler>> simulated;
    for (int number = 1; number <= coolers; ++number) {
        OrvikSim::CoolerConfig config;
        config.minor = 5;
        auto cooler = std::make_shared<OrvikSim::SimCooler>(config);
        cooler->SetFreeStorage(std::uint64_t{1} << 32);
        OrvikSim::DeviceTraits traits;
        traits.serial = "BENCH" + std::to_string(number);
        bus.AddDevice(traits, cooler);
        simulated.push_back(cooler);
    }
    std::atomic<bool> interrupted{false};
    OrvikFlash::ToolContext context;
    context.interrupted = &interrupted;
    std::ostringstream out;
    std::ostringstream err;
    StationCost cost;
    const double cpuBefore = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const int code =
        OrvikFlash::RunOrvikFlash({"station", "--once", path.string()}, out, err, context);
    cost.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cost.cpuSeconds = ProcessCpuSeconds() - cpuBefore;
    cost.intact = code == OrvikFlash::kExitDone;
    for (const auto& cooler : simulated) {
        const auto stored = cooler->Package();
        cost.intact =
            cost.intact && stored && stored->bytes == package && cooler->Violations().empty();
    }
    if (!cost.intact) {
        std::fprintf(stderr, "station with %d cooler(s) ended with %d:\n%s%s", coolers, code,
                     out.str().c_str(), err.str().c_str());
    }
    return cost;
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t size = argc > 1
                                 ? static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10))
                                 : DefaultPackageSize;
    const ScratchFolder scratch("orvik-station-bench");
    const fs::path path = scratch.Path() / "cooler-firmware.bin";
    const std::vector<std::uint8_t> package = MakePackage(size);
    WritePackage(path, package);
    const std::size_t frames = DataFrames(size) + 2;

    const StationCost one = RunStation(1, path, package);
    const StationCost four = RunStation(Coolers, path, package);
    if (!one.intact || !four.intact) {
        return 1;
    }
    double load[1] = {0.0};
    getloadavg(load, 1);
    const double oneCpu = one.cpuSeconds / static_cast<double>(frames) * 1e6;
    const double fourCpu = four.cpuSeconds / static_cast<double>(frames * Coolers) * 1e6;
    const double wallRatio = four.wallSeconds / one.wallSeconds;
    std::printf("package:           %zu bytes, %zu frames per cooler; load average %.2f\n", size,
                frames, load[0]);
    std::printf("                   wall       process CPU per frame\n");
    std::printf("1 cooler:          %.3f s  %.2f us\n", one.wallSeconds, oneCpu);
    std::printf("%d coolers at once: %.3f s  %.2f us\n", Coolers, four.wallSeconds, fourCpu);
    std::printf("wall, %d coolers / 1 cooler:  %.4f  (target <= %.2f: %s)\n", Coolers, wallRatio,
                WallTarget, wallRatio <= WallTarget ? "met" : "missed");
    std::printf("CPU per frame, %d coolers / 1 cooler:  %.3f\n", Coolers, fourCpu / oneCpu);
    return 0;
}
