#include "ToolReports.h"

#include <flow/FlowTexts.h>
#include <flow/HostSystem.h>

#include <cstdio>
#include <system_error>

namespace OrvikFlash {
namespace {

// The refused cooler's device path as the transport named it, or `otherwise`.
std::string NodeOr(const Flow::CoolerState& cooler, const std::string& otherwise) {
    return cooler.failure.node.empty() ? otherwise : cooler.failure.node;
}

std::string ReadyLine(const Flow::CoolerState& cooler) {
    std::string line = "firmware " + (cooler.versionFailure.Failed() ? std::string("unknown")
                                                                     : cooler.versionText);
    line += cooler.freeStorage ? ", " + std::to_string(*cooler.freeStorage) + " bytes free"
                               : ", free space unknown";
    line += cooler.newest ? ", the newest firmware"
                          : ", update to " + Cooler::NewestFirmwareText() + " available";
    return line;
}

} // namespace

std::string CoolerLine(const Flow::CoolerState& cooler) {
    // A cooler refused for its report lengths was not told by its product.
    std::string line =
        cooler.productId != 0 ? "cooler " + ProductText(cooler.productId) + ": " : "cooler: ";
    switch (cooler.access) {
    case Flow::Access::Ready:
        return line + ReadyLine(cooler);
    case Flow::Access::NoPermission:
        return line + "no permission to open " + NodeOr(cooler, "it") + "; " +
               Host::PermissionAdvice();
    case Flow::Access::Busy:
        return line + NodeOr(cooler, "it") + " is in use by another program";
    case Flow::Access::Absent:
    case Flow::Access::Unusable:
        break;
    }
    return line + "cannot be used: " + Cooler::Describe(cooler.failure);
}

// Gives whole sentences that stand on their own, whereas CoolerLine builds fragments after its
// "cooler 0x…:" prefix. Ready and Absent yield an empty string.
std::string RefusalDetail(const Flow::CoolerState& cooler) {
    switch (cooler.access) {
    case Flow::Access::NoPermission:
        return "To use " + NodeOr(cooler, "it") + ", " + Host::PermissionAdvice() + ".";
    case Flow::Access::Busy:
        return "Another program holds " + NodeOr(cooler, "it") +
               ": close that program and try again.";
    case Flow::Access::Unusable:
        return Cooler::Describe(cooler.failure);
    case Flow::Access::Ready:
    case Flow::Access::Absent:
        break;
    }
    return {};
}

std::string JobDetail(const Flow::JobOutcome& outcome, const std::string& package) {
    switch (outcome.end) {
    case Flow::JobEnd::PackageLost:
        // An empty path means there was no default package to look for, so the text asks for a
        // name instead of printing a blank path.
        return package.empty() ? "the tool's own folder cannot be read; name the package"
                               : "no file at " + package;
    case Flow::JobEnd::PackageUnreadable:
        // The error number is looked up as an operating system code, so the wording comes from the
        // platform.
        return package + ": " + std::system_category().message(outcome.failure.error);
    case Flow::JobEnd::PackageTooLarge:
        return "the package has " + std::to_string(outcome.packageSize.value_or(0)) +
               " bytes; the cooler takes less than 2 GiB";
    case Flow::JobEnd::NoSpace:
        // NoSpace covers two situations. Without a free-space value the failure explains why it is
        // missing; this check also makes the dereference below valid. With one, both sizes are
        // shown, such as 3000 bytes against 2000 free.
        if (!outcome.freeStorage) {
            return "the cooler did not tell its free space: " + Cooler::Describe(outcome.failure);
        }
        return "the package has " + std::to_string(outcome.packageSize.value_or(0)) +
               " bytes, the cooler " + std::to_string(*outcome.freeStorage) + " bytes free";
    case Flow::JobEnd::PackageReadFailed:
    case Flow::JobEnd::SendFailed:
        return Cooler::Describe(outcome.failure);
    // A cancelled or completed job has nothing to explain, so both end in the empty string.
    case Flow::JobEnd::Cancelled:
    case Flow::JobEnd::Sent:
        break;
    }
    return {};
}

const char* JobEndName(Flow::JobEnd end) {
    switch (end) {
    case Flow::JobEnd::PackageLost:
        return "package-lost";
    case Flow::JobEnd::PackageUnreadable:
        return "package-unreadable";
    case Flow::JobEnd::PackageTooLarge:
        return "package-too-large";
    case Flow::JobEnd::NoSpace:
        return "no-space";
    case Flow::JobEnd::PackageReadFailed:
        return "package-read-failed";
    case Flow::JobEnd::Cancelled:
        // Scripts see "interrupted" for this end, not the enumerator's own name.
        return "interrupted";
    case Flow::JobEnd::SendFailed:
        return "send-failed";
    case Flow::JobEnd::Sent:
        // Sent shares the final return with any value that has no case, so a new JobEnd must get
        // its own case or it would be reported as "sent".
        break;
    }
    return "sent";
}

const char* InstallEndName(Flow::InstallEnd end) {
    switch (end) {
    case Flow::InstallEnd::Installed:
        return "installed";
    case Flow::InstallEnd::NotInstalled:
        return "not-installed";
    case Flow::InstallEnd::NoAnswer:
        return "no-answer";
    case Flow::InstallEnd::NotBack:
        return "not-back";
    case Flow::InstallEnd::Cancelled:
        break;
    }
    return "interrupted";
}

} // namespace OrvikFlash
