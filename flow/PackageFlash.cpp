#include <flow/FlowJob.h>

#include <flow/FlowTexts.h>

#include <cooler/PackageFile.h>

namespace Flow {
namespace {

void Log(const JobHooks& hooks, Severity severity, const std::string& line) {
    if (hooks.log) {
        hooks.log(severity, line);
    }
}

JobOutcome Ended(JobEnd end, std::string text) {
    JobOutcome outcome;
    outcome.end = end;
    outcome.text = std::move(text);
    return outcome;
}

// The checks passed: the package goes to the cooler under the name it installs.
JobOutcome Upload(const std::filesystem::path& path, JobOutcome outcome, const JobHooks& hooks) {
    if (hooks.onUploadStart) {
        hooks.onUploadStart(outcome.packageSize);
    }
    outcome.uploadStarted = true;
    UploadHooks upload;
    upload.progress = hooks.progress;
    upload.onProgress = hooks.onProgress;
    upload.cancel = hooks.cancel;
    outcome.success = UploadPackageAs(path, kPackageName, kUploadMode, upload);
    outcome.failure = Cooler::LastFailure();
    if (outcome.success) {
        outcome.end = JobEnd::Sent;
        outcome.text = kTextFinished;
        return outcome;
    }
    Log(hooks, Severity::Warning, "upload stopped: " + Cooler::Describe(outcome.failure));
    outcome.end = outcome.failure.step == Cooler::FailedStep::Cancelled ? JobEnd::Cancelled
                                                                        : JobEnd::SendFailed;
    outcome.text = kTextSendFailed;
    return outcome;
}

bool PackageFound(const std::filesystem::path& path, const JobHooks& hooks) {
    if (path.empty()) {
        Log(hooks, Severity::Warning, "no package to look for");
        return false;
    }
    Log(hooks, Severity::Info, "package: " + path.string());
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        Log(hooks, Severity::Warning, "no package at " + path.string());
        return false;
    }
    return true;
}

struct FreeStorage {
    std::uint64_t bytes = 0; // 0 when the cooler did not answer
    Cooler::Failure failure;
};

FreeStorage AskFreeStorage(const JobHooks& hooks) {
    FreeStorage free;
    if (!GetFreeStorage(free.bytes)) {
        free.failure = Cooler::LastFailure();
        Log(hooks, Severity::Warning,
            "free-storage query failed: " + Cooler::Describe(free.failure));
    }
    return free;
}

// The package opens, is small enough for the upload and fits the free space; when it does not,
// false with the outcome that ends the job.
bool PackageFits(const std::filesystem::path& path, const FreeStorage& free, const JobHooks& hooks,
                 JobOutcome& outcome) {
    const PackageCheck package = CheckPackage(path);
    if (package.error != 0) {
        Log(hooks, Severity::Warning,
            "cannot open " + path.string() + " error " + std::to_string(package.error));
        outcome = Ended(JobEnd::PackageUnreadable, OpenFailedText(package.error));
        outcome.openError = package.error;
        return false;
    }
    outcome.packageSize = package.length;
    outcome.freeStorage = free.bytes;
    if (package.length > kLargestPackage) {
        Log(hooks, Severity::Warning,
            "package of " + std::to_string(package.length) + " bytes is too large");
        outcome.end = JobEnd::PackageTooLarge;
        outcome.text = kTextTooLarge;
        return false;
    }
    if (package.length > free.bytes) {
        Log(hooks, Severity::Warning,
            "package of " + std::to_string(package.length) + " bytes, free storage " +
                std::to_string(free.bytes) + " bytes");
        outcome.end = JobEnd::NoSpace;
        outcome.text = kTextNoSpace;
        outcome.failure = free.failure;
        return false;
    }
    return true;
}

} // namespace

JobOutcome FlashPackage(const std::filesystem::path& path, const JobHooks& hooks) {
    if (!PackageFound(path, hooks)) {
        return Ended(JobEnd::PackageLost, kTextFileLost);
    }
    // The free space is asked for before the package is opened, as the job always has.
    const FreeStorage free = AskFreeStorage(hooks);
    JobOutcome outcome;
    if (!PackageFits(path, free, hooks, outcome)) {
        return outcome;
    }
    return Upload(path, outcome, hooks);
}

PackageCheck CheckPackage(const std::filesystem::path& path) {
    const PackageFile file(path);
    return {file.Error(), file.Size()};
}

} // namespace Flow
