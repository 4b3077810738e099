// Runs the whole program's upload: the dialog on the offscreen platform, "Begin" clicked, the
// simulated cooler with real pauses. Prints what the upload costs the machine besides its time:
// the process's CPU time against the upload's wall time, the banner's repaints per second, and
// the wall time against the pacing floor.
//
// Usage: program_upload_bench [package bytes]   (4 MiB when omitted)
#include "OrvikFlasherDlg.h"

#include <cooler/Cooler.h>
#include <flow/FlowTexts.h>
#include <flow/HostSystem.h>
#include <sim/SimCooler.h>
#include <sim/SimHid.h>

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

constexpr std::size_t DefaultPackageSize = 4u << 20;
constexpr int Chunk = Cooler::ProtocolReportLength - 3;
constexpr double CpuShareTarget = 0.05;
constexpr double RepaintTarget = 35.0;
constexpr double WallTarget = 1.05;

double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Counts the banner's paints.
class PaintCounter : public QObject {
public:
    int Count() const { return m_count; }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++m_count;
        return false;
    }

private:
    int m_count = 0;
};

// The package beside the program, where the job looks for it: the program's path, as the job
// reads it, is one in a temporary folder of the run's own, removed however the run ends.
class PackageBesideProgram {
public:
    explicit PackageBesideProgram(std::size_t size) : m_bytes(size) {
        for (std::size_t i = 0; i < size; ++i)
            m_bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 8));
        if (!m_folder.isValid())
            return;
        const std::filesystem::path folder = m_folder.path().toStdString();
        std::filesystem::create_symlink(folder / "program_upload_bench", folder / "exe");
        Host::SetProgramLink((folder / "exe").string());
        std::ofstream(folder / Flow::kPackageName, std::ios::binary)
            .write(reinterpret_cast<const char*>(m_bytes.data()),
                   static_cast<std::streamsize>(m_bytes.size()));
    }
    ~PackageBesideProgram() { Host::SetProgramLink(""); }
    PackageBesideProgram(const PackageBesideProgram&) = delete;
    PackageBesideProgram& operator=(const PackageBesideProgram&) = delete;
    bool Ready() const { return m_folder.isValid(); }
    const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }

private:
    QTemporaryDir m_folder;
    std::vector<std::uint8_t> m_bytes;
};

} // namespace

int main(int argc, char** argv) {
    const std::size_t size = argc > 1
                                 ? static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10))
                                 : DefaultPackageSize;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const PackageBesideProgram package(size);
    if (!package.Ready()) {
        std::fprintf(stderr, "no temporary folder for the package\n");
        return 1;
    }

    OrvikSim::SimHidBackend bus;
    const OrvikSim::ScopedBackend installed(bus);
    OrvikSim::CoolerConfig config;
    config.minor = 5;
    const auto cooler = OrvikSim::AddCooler(bus, 0x7A4D, config);
    cooler->SetFreeStorage(std::uint64_t{1} << 30);
    bus.SetLogging(false);
    bus.SetRealSleep(true);

    COrvikFlasherDlg dialog;
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog) || !dialog.GetDlgItem(1)->isEnabled()) {
        std::fprintf(stderr, "the dialog found no cooler\n");
        return 1;
    }
    PaintCounter paints;
    dialog.Banner().installEventFilter(&paints);

    const double cpuBefore = ProcessCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    dialog.GetDlgItem(1)->click();
    const bool ended = QTest::qWaitFor([&] { return !dialog.IsJobRunning(); }, 600000);
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wallBefore;
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    // The cooler's handle belongs to the simulated bus, which goes before the process's exit.
    g_device.Destroy();

    const auto stored = cooler->Package();
    if (!ended || !stored || stored->bytes != package.Bytes() || !cooler->Violations().empty()) {
        std::fprintf(stderr, "the cooler did not receive the package intact\n");
        return 1;
    }
    const std::size_t dataFrames = (size + Chunk - 1) / Chunk;
    const double floorSeconds = (static_cast<double>(dataFrames) * Cooler::DataFramePauseMs +
                                 Cooler::StartFramePauseMs + Cooler::EndFramePauseMs) *
                                1e-3;
    const double cpuShare = cpu / wall.count();
    const double repaints = paints.Count() / wall.count();
    const double wallRatio = wall.count() / floorSeconds;
    const auto verdict = [](bool met) { return met ? "met" : "missed"; };
    std::printf("package:             %zu bytes, %zu data frames\n", size, dataFrames);
    std::printf("wall time:           %.3f s (pacing floor %.3f s)\n", wall.count(), floorSeconds);
    std::printf("process CPU / wall:  %.4f  (target <= %.2f: %s)\n", cpuShare, CpuShareTarget,
                verdict(cpuShare <= CpuShareTarget));
    std::printf("banner repaints:     %.1f per second, %d in all  (target <= %.0f: %s)\n", repaints,
                paints.Count(), RepaintTarget, verdict(repaints <= RepaintTarget));
    std::printf("wall / floor:        %.4f  (target <= %.2f: %s)\n", wallRatio, WallTarget,
                verdict(wallRatio <= WallTarget));
    return 0;
}
