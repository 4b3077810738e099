// How much memory the upload takes: a small and a large package (1 MiB and 64 MiB unless given)
// go up each in a child process of this program, so that each run has a peak of its own, through
// the simulated bus with its log off and the pauses not slept, to a simulated cooler that keeps
// only the package's size and SHA-256. Each child reports its peak resident set at the end of
// the upload and checks that the cooler got the package intact. This program prints both peaks
// and how far the large run's lies above the small run's, against the target: the figure is
// reported, not asserted. It fails only when an upload failed or arrived changed.
//
// Usage: upload_memory_bench [--keep-bytes] [small bytes [large bytes]]
//   --keep-bytes  the cooler keeps every byte it receives, as in the tests: shows what the
//                 simulation adds of its own
#include "MemoryBenchPlatform.h"
#include "ScratchFolder.h"

#include <cooler/Cooler.h>
#include <cooler/PackageFile.h>
#include <hash/Sha256.h>
#include <sim/SimCooler.h>
#include <sim/SimHid.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
constexpr std::uint64_t DefaultSmallSize = 1 * MiB;
constexpr std::uint64_t DefaultLargeSize = 64 * MiB;
// Once the upload reads its package block by block, the large run's peak should lie less than
// this far above the small run's.
constexpr double TargetMiB = 4.0;
constexpr std::size_t WriteBlockLength = 64 * 1024;
constexpr const char* ChildOption = "--child";
constexpr const char* KeepBytesOption = "--keep-bytes";
constexpr int InterruptedExit = 130;

// The upload as the flash job runs it: the cooler opened into a link, the package opened once and
// streamed from the open file.
Cooler::Failure UploadThroughProtocol(const fs::path& package) {
    const Cooler::Result<Cooler::Link> cooler = Cooler::Open();
    if (cooler.Failed()) {
        return cooler.failure;
    }
    Cooler::PackageFile file(package);
    return cooler.value.Upload(file, "ITEPKG03.PKG", 4, {});
}

std::uint64_t ParseSize(const std::string& text) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || text[0] == '-') {
        throw std::invalid_argument("not a size in bytes: \"" + text + "\"");
    }
    return value;
}

std::string SizeText(std::uint64_t bytes) {
    if (bytes != 0 && bytes % MiB == 0) {
        return std::to_string(bytes / MiB) + " MiB";
    }
    return std::to_string(bytes) + " bytes";
}

double InMiB(std::uint64_t bytes) {
    return static_cast<double>(bytes) / static_cast<double>(MiB);
}

// Writes a package of `size` bytes block by block, so that no process of the benchmark ever
// holds it whole, and gives its SHA-256 in hex; nothing when interrupted meanwhile.
std::optional<std::string> WritePackage(const fs::path& path, std::uint64_t size) {
    std::ofstream file(path, std::ios::binary);
    Hash::Sha256 hash;
    std::vector<std::uint8_t> block(WriteBlockLength);
    for (std::uint64_t at = 0; at < size; at += block.size()) {
        if (Bench::Interrupted()) {
            return std::nullopt;
        }
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - at));
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t offset = at + i;
            block[i] = static_cast<std::uint8_t>(offset * 131 + (offset >> 8));
        }
        hash.Update(std::span(block.data(), count));
        file.write(reinterpret_cast<const char*>(block.data()),
                   static_cast<std::streamsize>(count));
    }
    if (!file.flush()) {
        throw std::runtime_error("cannot write the package " + path.string());
    }
    return Hash::ToHex(hash.Finish());
}

// What the parent hands its child on the command line.
struct ChildTask {
    fs::path package;
    std::uint64_t size = 0;
    std::string sha256;
    bool keepBytes = false;
    fs::path result; // where the child writes its peak
};

std::vector<std::string> ChildArguments(const ChildTask& task) {
    return {ChildOption, task.package.string(),      std::to_string(task.size),
            task.sha256, task.keepBytes ? "1" : "0", task.result.string()};
}

ChildTask ParseChildArguments(int argc, char** argv) {
    if (argc != 7) {
        throw std::invalid_argument("a child takes: --child PACKAGE SIZE SHA256 KEEP RESULT");
    }
    return {argv[2], ParseSize(argv[3]), argv[4], std::string(argv[5]) == "1", argv[6]};
}

// The child's part: one upload, its peak, and the package as the cooler got it.
int RunChild(const ChildTask& task) {
    OrvikSim::SimHidBackend bus;
    const OrvikSim::ScopedBackend installed(bus);
    // The log would keep every report, and real pauses would only make the run long: with
    // realSleep off a pause is just logged, and with the log off not even that.
    bus.SetLogging(false);
    bus.SetRealSleep(false);
    OrvikSim::CoolerConfig config;
    config.keepPackageBytes = task.keepBytes;
    const auto cooler = OrvikSim::AddCooler(bus, OrvikSim::CoolerProductIds[0], config);

    const Cooler::Failure failure = UploadThroughProtocol(task.package);
    // Read before the check below, which copies the package where the cooler keeps its bytes.
    const std::uint64_t peak = Bench::PeakResidentBytes();
    if (failure.Failed()) {
        std::fprintf(stderr, "the upload of %s failed: %s\n", SizeText(task.size).c_str(),
                     Cooler::Describe(failure).c_str());
        return 1;
    }
    const auto stored = cooler->Package();
    const std::vector<std::string> violations = cooler->Violations();
    if (!stored || stored->size != task.size || stored->announcedSize != task.size ||
        Hash::ToHex(stored->Digest()) != task.sha256 || !violations.empty()) {
        std::fprintf(stderr,
                     "the cooler did not get the %s package intact: %s bytes, SHA-256 %s "
                     "(sent: %llu bytes, SHA-256 %s), %zu protocol violations\n",
                     SizeText(task.size).c_str(),
                     stored ? std::to_string(stored->size).c_str() : "no package",
                     stored ? Hash::ToHex(stored->Digest()).c_str() : "-",
                     static_cast<unsigned long long>(task.size), task.sha256.c_str(),
                     violations.size());
        return 1;
    }
    std::ofstream(task.result) << peak << '\n';
    return 0;
}

// Writes the package, uploads it in a child process and gives the child's peak; nothing when the
// upload failed or the child could not say.
std::optional<std::uint64_t> MeasureUpload(const fs::path& folder, std::uint64_t size,
                                           bool keepBytes) {
    ChildTask task;
    task.package = folder / ("package-" + std::to_string(size) + ".bin");
    task.size = size;
    const std::optional<std::string> sha256 = WritePackage(task.package, size);
    if (!sha256) {
        return std::nullopt;
    }
    task.sha256 = *sha256;
    task.keepBytes = keepBytes;
    task.result = folder / ("peak-" + std::to_string(size) + ".txt");
    const int code = Bench::RunProgram(Bench::OwnProgram(), ChildArguments(task));
    fs::remove(task.package);
    std::uint64_t peak = 0;
    if (code != 0 || !(std::ifstream(task.result) >> peak)) {
        if (!Bench::Interrupted()) {
            std::fprintf(stderr, "the %s upload's child process failed (exit code %d)\n",
                         SizeText(size).c_str(), code);
        }
        return std::nullopt;
    }
    return peak;
}

constexpr int LabelWidth = 34;

void PrintPeak(std::uint64_t size, std::uint64_t peak) {
    const std::string label = "peak RSS, " + SizeText(size) + " upload:";
    std::printf("%-*s %8.2f MiB  (%llu bytes)\n", LabelWidth, label.c_str(), InMiB(peak),
                static_cast<unsigned long long>(peak));
}

int RunParent(int argc, char** argv) {
    bool keepBytes = false;
    std::vector<std::uint64_t> sizes;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == KeepBytesOption) {
            keepBytes = true;
        } else if (sizes.size() < 2) {
            sizes.push_back(ParseSize(argument));
        } else {
            throw std::invalid_argument("usage: upload_memory_bench [--keep-bytes] "
                                        "[small bytes [large bytes]]");
        }
    }
    const std::uint64_t small = sizes.size() > 0 ? sizes[0] : DefaultSmallSize;
    const std::uint64_t large = sizes.size() > 1 ? sizes[1] : DefaultLargeSize;

    Bench::CatchInterrupts();
    const Bench::ScratchFolder scratch("orvik-upload-memory-bench");
    std::printf("uploads of %s and %s, each in a process of its own, through the simulated bus\n"
                "(log off, pauses not slept) to a cooler keeping %s\n",
                SizeText(small).c_str(), SizeText(large).c_str(),
                keepBytes ? "every byte" : "only the size and SHA-256");
    std::fflush(stdout);
    const std::optional<std::uint64_t> smallPeak = MeasureUpload(scratch.Path(), small, keepBytes);
    std::optional<std::uint64_t> largePeak;
    if (smallPeak && !Bench::Interrupted()) {
        largePeak = MeasureUpload(scratch.Path(), large, keepBytes);
    }
    if (Bench::Interrupted()) {
        std::fprintf(stderr, "interrupted\n");
        return InterruptedExit;
    }
    if (!smallPeak || !largePeak) {
        return 1;
    }
    // Read once through value(): GCC 14 cannot see that the check above covers both.
    const std::uint64_t smallBytes = smallPeak.value();
    const std::uint64_t largeBytes = largePeak.value();
    PrintPeak(small, smallBytes);
    PrintPeak(large, largeBytes);
    const auto difference = static_cast<long long>(largeBytes) - static_cast<long long>(smallBytes);
    double differenceMiB = static_cast<double>(difference) / static_cast<double>(MiB);
    if (std::abs(differenceMiB) < 0.005) {
        differenceMiB = 0.0; // not "-0.00"
    }
    std::printf("%-*s %8.2f MiB  (%lld bytes; target < %.0f MiB: %s)\n", LabelWidth,
                "difference:", differenceMiB, difference, TargetMiB,
                differenceMiB < TargetMiB ? "met" : "missed");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        if (argc > 1 && std::string(argv[1]) == ChildOption) {
            return RunChild(ParseChildArguments(argc, argv));
        }
        return RunParent(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "upload_memory_bench: %s\n", error.what());
        return 2;
    }
}
