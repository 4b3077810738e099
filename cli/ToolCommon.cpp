#include "ToolCommon.h"

#include <flow/ToolFiles.h>

#include <system_error>
#include <vector>

namespace OrvikFlash {
namespace {

// Why the files of the command line cannot be used together: a recording holds the traffic with
// one cooler, and no file the tool writes may be the package or the other file it writes. Empty
// when they can.
std::string FilesRefusal(const Options& options, const ToolContext& context) {
    if (options.record && options.command == "station") {
        return "--record records one cooler, and a station drives several: record with list or "
               "flash.";
    }
    if (options.record && options.waitInstall) {
        return "--record records the traffic of one open cooler, and --wait-install looks at every "
               "cooler present until it is back: record without --wait-install.";
    }
    std::vector<Flow::NamedFile> files;
    if (options.record) {
        files.push_back({"recording", Host::PathFromUtf8(*options.record), *options.record});
    }
    if (options.report) {
        files.push_back({"report", Host::PathFromUtf8(*options.report), *options.report});
    }
    if (options.bundle) {
        files.push_back({"diagnostics", Host::PathFromUtf8(*options.bundle), *options.bundle});
    }
    if (options.command != "list" && options.command != "diagnose") {
        const std::filesystem::path package = PackagePath(options, context);
        files.push_back({"package", package, Host::Utf8FromPath(package)});
    }
    return Flow::SameFileRefusal(files);
}

} // namespace

std::filesystem::path PackagePath(const Options& options, const ToolContext& context) {
    return options.package ? Host::PathFromUtf8(*options.package) : context.defaultPackage;
}

int ExitCodeOf(Flow::Access access) {
    switch (access) {
    case Flow::Access::Ready:
        return kExitDone;
    case Flow::Access::NoPermission:
    case Flow::Access::Busy:
        return kExitNoAccess;
    case Flow::Access::Absent:
    case Flow::Access::Unusable:
        break;
    }
    return kExitNoCooler;
}

int ExitCodeOf(Flow::JobEnd end) {
    switch (end) {
    case Flow::JobEnd::PackageLost:
    case Flow::JobEnd::PackageUnreadable:
    case Flow::JobEnd::PackageTooLarge:
    case Flow::JobEnd::PackageReadFailed:
        return kExitPackage;
    case Flow::JobEnd::NoSpace:
        return kExitNoSpace;
    case Flow::JobEnd::Cancelled:
        return kExitInterrupted;
    case Flow::JobEnd::SendFailed:
        return kExitTransfer;
    case Flow::JobEnd::Sent:
        break;
    }
    return kExitDone;
}

int ExitCodeOf(Flow::InstallEnd end) {
    switch (end) {
    case Flow::InstallEnd::Installed:
        return kExitDone;
    case Flow::InstallEnd::NotInstalled:
        return kExitNotInstalled;
    case Flow::InstallEnd::Cancelled:
        return kExitInterrupted;
    case Flow::InstallEnd::NoAnswer:
    case Flow::InstallEnd::NotBack:
        break;
    }
    return kExitNotBack;
}

bool FilesFit(const Io& io, const Options& options, const ToolContext& context) {
    const std::string refusal = FilesRefusal(options, context);
    if (!refusal.empty()) {
        io.Complain(refusal);
    }
    return refusal.empty();
}

std::string RecordingRefusal(const std::string& path, int error) {
    std::error_code statusError;
    const std::filesystem::file_status status =
        std::filesystem::status(Host::PathFromUtf8(path), statusError);
    if (!statusError && std::filesystem::exists(status) &&
        !std::filesystem::is_regular_file(status)) {
        return "not a regular file";
    }
    return std::system_category().message(error) + " (" + std::to_string(error) + ")";
}

} // namespace OrvikFlash
