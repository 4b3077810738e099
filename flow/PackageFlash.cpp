#include "FlowJob.h"

#include "FlowTexts.h"

#include <PackageFile.h>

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

} // namespace

JobOutcome FlashPackage(const std::filesystem::path& path, const JobHooks& hooks) {
    if (path.empty()) {
        Log(hooks, Severity::Warning, "no package to look for");
        return Ended(JobEnd::PackageLost, kTextFileLost);
    }
    Log(hooks, Severity::Info, "package: " + path.string());
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        Log(hooks, Severity::Warning, "no package at " + path.string());
        return Ended(JobEnd::PackageLost, kTextFileLost);
    }
    // A query that goes unanswered leaves no free space.
    std::uint64_t freeStorage = 0;
    Cooler::Failure queryFailure;
    if (!GetFreeStorage(freeStorage)) {
        queryFailure = Cooler::LastFailure();
        Log(hooks, Severity::Warning,
            "free-storage query failed: " + Cooler::Describe(queryFailure));
    }
    const PackageCheck package = CheckPackage(path);
    if (package.error != 0) {
        Log(hooks, Severity::Warning,
            "cannot open " + path.string() + " error " + std::to_string(package.error));
        JobOutcome outcome = Ended(JobEnd::PackageUnreadable, OpenFailedText(package.error));
        outcome.openError = package.error;
        return outcome;
    }
    JobOutcome outcome;
    outcome.packageSize = package.length;
    outcome.freeStorage = freeStorage;
    if (package.length > kLargestPackage) {
        Log(hooks, Severity::Warning,
            "package of " + std::to_string(package.length) + " bytes is too large");
        outcome.end = JobEnd::PackageTooLarge;
        outcome.text = kTextTooLarge;
        return outcome;
    }
    if (package.length > freeStorage) {
        Log(hooks, Severity::Warning,
            "package of " + std::to_string(package.length) + " bytes, free storage " +
                std::to_string(freeStorage) + " bytes");
        outcome.end = JobEnd::NoSpace;
        outcome.text = kTextNoSpace;
        outcome.failure = queryFailure;
        return outcome;
    }
    return Upload(path, outcome, hooks);
}

PackageCheck CheckPackage(const std::filesystem::path& path) {
    const PackageFile file(path);
    return {file.Error(), file.Size()};
}

} // namespace Flow
