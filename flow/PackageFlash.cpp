#include <flow/FlowJob.h>

#include <flow/FlowTexts.h>
#include <flow/HostSystem.h>

#include <cooler/PackageFile.h>

#include <optional>
#include <system_error>

namespace Flow {
namespace {

JobOutcome Ended(JobEnd end, std::string text) {
    JobOutcome outcome;
    outcome.end = end;
    outcome.text = std::move(text);
    return outcome;
}

JobEnd EndOfFailedUpload(const Cooler::Failure& failure) {
    switch (failure.step) {
    case Cooler::FailedStep::Cancelled:
        return JobEnd::Cancelled;
    case Cooler::FailedStep::ReadPackage:
        return JobEnd::PackageReadFailed;
    default:
        return JobEnd::SendFailed;
    }
}

// The checks passed: the package goes to the cooler under the name it installs.
// A suspend or power-off in mid-upload would leave part of a package on the cooler; where the
// system cannot hold them off, the upload goes on all the same.
Host::PowerLock HoldOffPowerOff(const JobHooks& hooks) {
    if (hooks.powerLockHolder.empty()) {
        return {};
    }
    Host::PowerLock lock = Host::PowerLock::Take(hooks.powerLockHolder, kPowerLockReason);
    if (lock.Held()) {
        Log(hooks.log, Severity::Detail, "suspend and power-off wait for the upload");
    } else if (!lock.Refusal().empty()) {
        Log(hooks.log, Severity::Info,
            "sending without holding off suspend and power-off: " + lock.Refusal());
    }
    return lock;
}

JobOutcome Upload(const Cooler::Link& cooler, Cooler::PackageFile& package, JobOutcome outcome,
                  const JobHooks& hooks) {
    const Host::PowerLock powerLock = HoldOffPowerOff(hooks);
    if (hooks.onUploadStart) {
        hooks.onUploadStart(package.Size());
    }
    outcome.uploadStarted = true;
    Cooler::UploadHooks upload;
    upload.progress = hooks.progress;
    upload.onProgress = hooks.onProgress;
    upload.cancel = hooks.cancel;
    outcome.failure = cooler.Upload(package, kPackageName, kUploadMode, upload);
    if (!outcome.failure.Failed()) {
        outcome.end = JobEnd::Sent;
        outcome.text = kTextFinished;
        return outcome;
    }
    Log(hooks.log, Severity::Warning, "upload stopped: " + Cooler::Describe(outcome.failure));
    outcome.end = EndOfFailedUpload(outcome.failure);
    // The cooler holds part of a package whatever stopped the upload.
    outcome.text = kTextSendFailed;
    return outcome;
}

bool PackageFound(const std::filesystem::path& path, const JobHooks& hooks) {
    if (path.empty()) {
        Log(hooks.log, Severity::Warning, "no package to look for");
        return false;
    }
    Log(hooks.log, Severity::Info, "package: " + path.string());
    // Only a name that leads to nothing is a lost package. Where the name cannot be followed
    // (a loop of links, a folder on the way not ours to search), the open tells the error.
    std::error_code error;
    if (std::filesystem::status(path, error).type() == std::filesystem::file_type::not_found) {
        Log(hooks.log, Severity::Warning, "no package at " + path.string());
        return false;
    }
    return true;
}

// The free space, with a warning when the cooler did not tell it.
Cooler::Result<std::uint64_t> AskFreeStorage(const Cooler::Link& cooler, const JobHooks& hooks) {
    Cooler::Result<std::uint64_t> free = cooler.FreeStorage();
    if (free.Failed()) {
        Log(hooks.log, Severity::Warning,
            "free-storage query failed: " + Cooler::Describe(free.failure));
    }
    return free;
}

// The package's own checks, which need no cooler: it opened and is small enough for the upload;
// when it is not, false with the outcome that ends the job.
bool PackageUsable(const Cooler::PackageFile& package, const std::filesystem::path& path,
                   const LogSink& log, JobOutcome& outcome) {
    if (!package.IsOpen()) {
        Log(log, Severity::Warning,
            "cannot open " + path.string() + " error " + std::to_string(package.Error()));
        outcome.end = JobEnd::PackageUnreadable;
        outcome.text = OpenFailedText(package.Error());
        outcome.failure = {.step = Cooler::FailedStep::OpenPackage, .error = package.Error()};
        return false;
    }
    outcome.packageSize = package.Size();
    if (package.LockError() != 0) {
        Log(log, Severity::Warning,
            "sending " + path.string() + " without a lock, the file system refused it: " +
                std::system_category().message(package.LockError()) + " (" +
                std::to_string(package.LockError()) + ")");
    }
    if (package.Size() > Cooler::LargestPackage) {
        Log(log, Severity::Warning,
            "package of " + std::to_string(package.Size()) + " bytes is too large");
        outcome.end = JobEnd::PackageTooLarge;
        outcome.text = kTextTooLarge;
        return false;
    }
    return true;
}

// The package is usable and fits the free space; when it does not, false with the outcome that
// ends the job.
bool PackageFits(const Cooler::PackageFile& package, const std::filesystem::path& path,
                 const Cooler::Result<std::uint64_t>& free, const JobHooks& hooks,
                 JobOutcome& outcome) {
    if (!free.Failed()) {
        outcome.freeStorage = free.value;
    }
    if (!PackageUsable(package, path, hooks.log, outcome)) {
        return false;
    }
    if (package.Size() > free.value) {
        Log(hooks.log, Severity::Warning,
            "package of " + std::to_string(package.Size()) + " bytes, free storage " +
                std::to_string(free.value) + " bytes");
        outcome.end = JobEnd::NoSpace;
        outcome.text = kTextNoSpace;
        outcome.failure = free.failure;
        return false;
    }
    return true;
}

bool CancelRequested(const JobHooks& hooks) {
    return hooks.cancel != nullptr && hooks.cancel->load();
}

// Stopped before the upload began: nothing more is asked of the cooler and nothing is sent.
JobOutcome CancelledBeforeUpload(JobOutcome outcome, const JobHooks& hooks) {
    Log(hooks.log, Severity::Info, "stopped on request before the upload");
    outcome.end = JobEnd::Cancelled;
    outcome.text = kTextStoppedBeforeSending;
    outcome.failure = {.step = Cooler::FailedStep::Cancelled};
    return outcome;
}

// The job's steps once the package is known to be there; `openPackage` opens the package into
// the optional it is given.
template <typename OpenPackage>
JobOutcome RunJob(const Cooler::Link& cooler, const std::filesystem::path& path,
                  const JobHooks& hooks, OpenPackage openPackage) {
    if (CancelRequested(hooks)) {
        return CancelledBeforeUpload({}, hooks);
    }
    // The free space is asked for before the package is opened, as the job always has.
    const Cooler::Result<std::uint64_t> free = AskFreeStorage(cooler, hooks);
    // Held from here to the end frame: what was checked is what is sent.
    std::optional<Cooler::PackageFile> opened;
    openPackage(opened);
    Cooler::PackageFile& package = *opened;
    JobOutcome outcome;
    if (!PackageFits(package, path, free, hooks, outcome)) {
        return outcome;
    }
    if (CancelRequested(hooks)) {
        return CancelledBeforeUpload(std::move(outcome), hooks);
    }
    return Upload(cooler, package, std::move(outcome), hooks);
}

} // namespace

JobOutcome FlashPackage(const Cooler::Link& cooler, const std::filesystem::path& path,
                        const JobHooks& hooks) {
    if (!PackageFound(path, hooks)) {
        return Ended(JobEnd::PackageLost, kTextFileLost);
    }
    return RunJob(cooler, path, hooks,
                  [&path](std::optional<Cooler::PackageFile>& package) { package.emplace(path); });
}

JobOutcome FlashPackage(const Cooler::Link& cooler, const std::filesystem::path& path,
                        const Cooler::PackageFile& held, const JobHooks& hooks) {
    // The open file is what is sent, whatever has become of the path since it was opened.
    Log(hooks.log, Severity::Info, "package: " + path.string() + ", held open");
    return RunJob(cooler, path, hooks, [&held](std::optional<Cooler::PackageFile>& package) {
        package.emplace(Cooler::PackageFile::ShareTag{}, held);
    });
}

std::optional<JobOutcome> PackageRefusal(const Cooler::PackageFile& held,
                                         const std::filesystem::path& path, const LogSink& log) {
    JobHooks hooks;
    hooks.log = log;
    if (!held.IsOpen() && !PackageFound(path, hooks)) {
        return Ended(JobEnd::PackageLost, kTextFileLost);
    }
    JobOutcome outcome;
    if (!PackageUsable(held, path, log, outcome)) {
        return outcome;
    }
    return std::nullopt;
}

} // namespace Flow
