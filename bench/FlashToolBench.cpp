// Runs `orvikflash flash` in-process with a package to the simulated cooler with real pauses,
// right after the protocol's own upload of the same package, then again with --record and with
// --record-full, then with the run's log file on (plain and with -v), and prints how close the
// tool comes to the pacing floor and what each frame costs it in CPU against the protocol alone,
// with and without the recording and the log file.
//
// Usage: flash_tool_bench [package bytes]   (4 MiB when omitted)
#include "BenchSupport.h"

#include <OrvikFlashTool.h>
#include <cooler/Cooler.h>
#include <sim/SimCooler.h>
#include <sim/SimHid.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace bench;

constexpr std::size_t DefaultPackageSize = 4u << 20;
constexpr double WallTarget = 1.05;
constexpr double CpuRatioTarget = 1.2;
constexpr double LogTarget = 1.01;
constexpr int ReferenceSleeps = 2000;

// As on a terminal 100 columns wide, so the bar is drawn and redrawn as a user sees it.
OrvikFlash::ToolContext TerminalContext(std::atomic<bool>& interrupted) {
    OrvikFlash::ToolContext context;
    context.outIsTerminal = true;
    context.columns = 100;
    context.interrupted = &interrupted;
    return context;
}

bool Intact(const OrvikSim::SimCooler& cooler, const std::vector<std::uint8_t>& package) {
    const auto stored = cooler.Package();
    return stored && stored->bytes == package && stored->name == "ITEPKG03.PKG" &&
           cooler.Violations().empty();
}

// The recorded runs beside the plain one: a recording should cost no more than the noise between
// runs of the same upload.
void PrintRecorded(const UploadCost& tool, const UploadCost& recorded, const UploadCost& full,
                   double clockRead) {
    const double toolCpu = tool.CpuPerFrameUs(clockRead);
    std::printf("--record:          %.3f s  %.4f         %.2f us\n", recorded.wallSeconds,
                recorded.WallRatio(), recorded.CpuPerFrameUs(clockRead));
    std::printf("--record-full:     %.3f s  %.4f         %.2f us\n", full.wallSeconds,
                full.WallRatio(), full.CpuPerFrameUs(clockRead));
    std::printf("wall, --record / plain:       %.4f;  CPU per frame %.3f\n",
                recorded.wallSeconds / tool.wallSeconds,
                recorded.CpuPerFrameUs(clockRead) / toolCpu);
    std::printf("wall, --record-full / plain:  %.4f;  CPU per frame %.3f\n",
                full.wallSeconds / tool.wallSeconds, full.CpuPerFrameUs(clockRead) / toolCpu);
}

// The runs with the log file on beside the one without: the writer's thread keeps the disk off
// the upload's, so the pace should not move beyond the noise between runs.
void PrintLogged(const UploadCost& tool, const UploadCost& logged, const UploadCost& verbose,
                 double clockRead) {
    std::printf("log file:          %.3f s  %.4f         %.2f us\n", logged.wallSeconds,
                logged.WallRatio(), logged.CpuPerFrameUs(clockRead));
    std::printf("log file, -v:      %.3f s  %.4f         %.2f us\n", verbose.wallSeconds,
                verbose.WallRatio(), verbose.CpuPerFrameUs(clockRead));
    const double ratio = logged.WallRatio() / tool.WallRatio();
    std::printf("wall / floor, log file on / off:       %.4f  (target <= %.2f: %s)\n", ratio,
                LogTarget, ratio <= LogTarget ? "met" : "missed");
    std::printf("wall / floor, log file -v / off:       %.4f\n",
                verbose.WallRatio() / tool.WallRatio());
}

void Print(const UploadCost& protocol, const UploadCost& tool, double clockRead,
           double plainSleepRatio) {
    double load[1] = {0.0};
    getloadavg(load, 1);
    const double protocolCpu = protocol.CpuPerFrameUs(clockRead);
    const double toolCpu = tool.CpuPerFrameUs(clockRead);
    const double cpuRatio = toolCpu / protocolCpu;
    std::printf("frames:            %zu (%zu data frames, start, end); pacing floor %.3f s\n",
                tool.Frames(), tool.dataFrames, tool.FloorSeconds());
    std::printf("machine:           load average %.2f; plain 1 ms sleeps last %.4f x their "
                "length\n",
                load[0], plainSleepRatio);
    std::printf("                   wall     wall / floor   CPU per frame outside the pauses\n");
    std::printf("protocol upload:   %.3f s  %.4f         %.2f us\n", protocol.wallSeconds,
                protocol.WallRatio(), protocolCpu);
    std::printf("orvikflash flash:  %.3f s  %.4f         %.2f us\n", tool.wallSeconds,
                tool.WallRatio(), toolCpu);
    std::printf("orvikflash wall / floor:               %.4f  (target <= %.2f: %s)\n",
                tool.WallRatio(), WallTarget, tool.WallRatio() <= WallTarget ? "met" : "missed");
    std::printf("CPU per frame, orvikflash / protocol:  %.3f  (target <= %.2f: %s)\n", cpuRatio,
                CpuRatioTarget, cpuRatio <= CpuRatioTarget ? "met" : "missed");
}

} // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): only its own faults throw here; terminate names them
int main(int argc, char** argv) {
    const std::size_t size = argc > 1
                                 ? static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10))
                                 : DefaultPackageSize;
    const ScratchFolder scratch("orvik-flash-tool-bench");
    // Named otherwise than the cooler stores it, as a chosen file would be.
    const fs::path path = scratch.Path() / "cooler-firmware.bin";
    const std::vector<std::uint8_t> package = MakePackage(size);
    WritePackage(path, package);

    OrvikSim::SimHidBackend bus;
    PauseMeter meter(bus);
    const OrvikSim::ScopedBackend installed(meter);
    const auto cooler = OrvikSim::AddCooler(bus);
    cooler->SetFreeStorage(std::uint64_t{1} << 32);
    bus.SetLogging(false);
    bus.SetRealSleep(true);

    const std::size_t dataFrames = DataFrames(size);
    // Linux's threads have timer slack, so the reference is always there.
    const double plainSleepRatio =
        Bench::PlainSleepRatio(
            static_cast<int>(std::min<std::size_t>(ReferenceSleeps, dataFrames + 2)))
            .value();
    const double clockRead = ClockReadSeconds();

    UploadCost protocol;
    const bool opened = Cooler::OpenCooler();
    const bool sent =
        opened &&
        MeasureUpload(
            meter, dataFrames,
            [&] { return Cooler::UploadPackageAs(path, "ITEPKG03.PKG", 4, nullptr); }, protocol);
    g_device.Destroy();
    if (!sent || !Intact(*cooler, package)) {
        std::fprintf(stderr, "the protocol's upload did not arrive intact\n");
        return 1;
    }

    std::atomic<bool> interrupted{false};
    std::ostringstream err;
    const auto flash = [&](std::vector<std::string> args, UploadCost& cost,
                           std::optional<fs::path> logFolder = std::nullopt) {
        std::ostringstream out;
        // The flash command's own flags (-v) follow it; the tool's (--record) may too.
        args.insert(args.begin(), "flash");
        args.push_back(path.string());
        OrvikFlash::ToolContext context = TerminalContext(interrupted);
        context.logFolder = std::move(logFolder);
        const bool flashed = MeasureUpload(
            meter, dataFrames,
            [&] {
                return OrvikFlash::RunOrvikFlash(args, out, err, context) == OrvikFlash::kExitDone;
            },
            cost);
        return flashed && Intact(*cooler, package);
    };
    const std::string recording = (scratch.Path() / "traffic.jsonl").string();
    UploadCost tool;
    UploadCost recorded;
    UploadCost full;
    UploadCost logged;
    UploadCost verbose;
    const fs::path logs = scratch.Path() / "logs";
    if (!flash({}, tool) || !flash({"--record", recording}, recorded) ||
        !flash({"--record", recording, "--record-full"}, full) || !flash({}, logged, logs) ||
        !flash({"-v"}, verbose, logs)) {
        std::fprintf(stderr, "orvikflash flash did not deliver the package intact:\n%s",
                     err.str().c_str());
        return 1;
    }
    Print(protocol, tool, clockRead, plainSleepRatio);
    PrintRecorded(tool, recorded, full, clockRead);
    PrintLogged(tool, logged, verbose, clockRead);
    return 0;
}
