// The flash job: its checks in order, then the upload of the package to the cooler that the
// device check opened.
#pragma once

#include <flow/FlowLog.h>

#include <cooler/Cooler.h>
#include <cooler/PackageFile.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace Flow {

enum class JobEnd {
    PackageLost,       // no package at the path
    PackageUnreadable, // the package is there but does not open
    PackageTooLarge,   // 2 GiB or more
    NoSpace,           // larger than the cooler's free space
    Cancelled,         // the caller stopped the job: before the upload or between two frames
    PackageReadFailed, // the package could not be read whole while it was being sent
    SendFailed,        // the cooler did not take a frame
    Sent,
};

struct JobOutcome {
    JobEnd end = JobEnd::PackageLost;
    // The banner's text at the end.
    std::string text;
    // Whether frames were due to go out: the checks passed and the upload began.
    bool uploadStarted = false;
    // The cause: of the failed open of the package, of the failed upload, or of the free-storage
    // query behind NoSpace.
    Cooler::Failure failure;
    // The package's size as it was checked and sent; none until the package opened.
    std::optional<std::uintmax_t> packageSize;
    // The free space the cooler told; none when it was not asked or did not answer.
    std::optional<std::uint64_t> freeStorage;

    bool Succeeded() const { return end == JobEnd::Sent; }
};

struct JobHooks {
    LogSink log;
    // Once the checks have passed, right before the upload, with the package's size.
    std::function<void(std::uintmax_t packageSize)> onUploadStart;
    // As Cooler::UploadHooks: the percentage, and the flag that stops the upload between frames.
    // The flag is also read between the job's steps: once it is up, the cooler is asked nothing
    // more and no upload starts.
    std::atomic<double>* progress = nullptr;
    std::function<void(double percent)> onProgress;
    const std::atomic<bool>* cancel = nullptr;
    // The program's name the upload holds off suspend and power-off in (Host::PowerLock), from
    // before onUploadStart to the upload's end; empty: it takes no such lock.
    std::string powerLockHolder;
};

// Runs the job's checks in order and, when they pass, uploads the package at `path` to `cooler`
// under kPackageName. The package is opened once, read-only and held exclusively, from its
// checks to the upload's end frame. A missing package ends the job before any exchange with the
// cooler.
JobOutcome FlashPackage(const Cooler::Link& cooler, const std::filesystem::path& path,
                        const JobHooks& hooks);
// The same job on a package that the caller holds open (`held`, opened from `path`), as the
// station sends one package to several coolers at once: each job reads it with a reader of its
// own (Cooler::PackageFile::ShareTag), and the package stays held between the jobs. The path is
// not looked at again: a package deleted or replaced since it was opened is sent as it was.
JobOutcome FlashPackage(const Cooler::Link& cooler, const std::filesystem::path& path,
                        const Cooler::PackageFile& held, const JobHooks& hooks);

// The checks of a package that need no cooler, for a package the caller holds open for several
// jobs: none when it can be sent, otherwise the outcome that would end every job with it
// (PackageLost when nothing is at `path`, PackageUnreadable, PackageTooLarge).
std::optional<JobOutcome> PackageRefusal(const Cooler::PackageFile& held,
                                         const std::filesystem::path& path, const LogSink& log);

} // namespace Flow
