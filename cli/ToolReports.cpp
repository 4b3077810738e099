#include "ToolReports.h"

#include <flow/FlowTexts.h>
#include <flow/HostSystem.h>

#include <cstdio>
#include <system_error>

namespace OrvikFlash {
namespace {

const char* StepName(Cooler::FailedStep step) {
    switch (step) {
    case Cooler::FailedStep::None:
        return "none";
    case Cooler::FailedStep::NoCooler:
        return "no-cooler";
    case Cooler::FailedStep::OpenRefused:
        return "open-refused";
    case Cooler::FailedStep::ReportLength:
        return "report-length";
    case Cooler::FailedStep::InputReportLength:
        return "input-report-length";
    case Cooler::FailedStep::Write:
        return "write";
    case Cooler::FailedStep::Reply:
        return "reply";
    case Cooler::FailedStep::OpenPackage:
        return "open-package";
    case Cooler::FailedStep::ReadPackage:
        return "read-package";
    case Cooler::FailedStep::PackageTooLarge:
        return "package-too-large";
    case Cooler::FailedStep::NameTooLong:
        return "name-too-long";
    case Cooler::FailedStep::Cancelled:
        return "cancelled";
    }
    return "unknown";
}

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

std::string ProductText(unsigned int productId) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", productId);
    return text;
}

const char* AccessName(Flow::Access access) {
    switch (access) {
    case Flow::Access::Ready:
        return "ready";
    case Flow::Access::Absent:
        return "absent";
    case Flow::Access::NoPermission:
        return "no-permission";
    case Flow::Access::Busy:
        return "busy";
    case Flow::Access::Unusable:
        break;
    }
    return "unusable";
}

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

nlohmann::ordered_json CoolerJson(const Flow::CoolerState& cooler) {
    nlohmann::ordered_json entry;
    if (cooler.productId != 0) {
        entry["productId"] = ProductText(cooler.productId);
    }
    entry["state"] = AccessName(cooler.access);
    entry["status"] = cooler.status;
    if (cooler.access != Flow::Access::Ready) {
        entry["failure"] = FailureJson(cooler.failure);
        return entry;
    }
    if (cooler.versionFailure.Failed()) {
        // No reply told it: the banner's "F0.0" is no version the cooler has.
        entry["version"] = nullptr;
        entry["firmware"] = nullptr;
        entry["newest"] = cooler.newest;
        entry["failure"] = FailureJson(cooler.versionFailure);
    } else {
        entry["version"] = cooler.version;
        // Read only where it was needed: a cooler to update, or a full listing.
        if (!cooler.versionText.empty()) {
            entry["firmware"] = cooler.versionText;
        }
        entry["newest"] = cooler.newest;
    }
    if (cooler.freeStorage) {
        entry["freeBytes"] = *cooler.freeStorage;
    }
    return entry;
}

nlohmann::ordered_json NamedCoolerJson(const Flow::CoolerNames& names,
                                       const nlohmann::ordered_json& cooler) {
    nlohmann::ordered_json entry;
    if (cooler.contains("productId")) {
        entry["productId"] = cooler["productId"];
    }
    entry["port"] = names.port;
    entry["serial"] = names.serial;
    if (!names.node.empty()) {
        entry["node"] = names.node;
    }
    for (const auto& [key, value] : cooler.items()) {
        if (key != "productId") {
            entry[key] = value;
        }
    }
    return entry;
}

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
        return package.empty() ? "the tool's own folder cannot be read; name the package"
                               : "no file at " + package;
    case Flow::JobEnd::PackageUnreadable:
        return package + ": " + std::system_category().message(outcome.failure.error);
    case Flow::JobEnd::PackageTooLarge:
        return "the package has " + std::to_string(outcome.packageSize.value_or(0)) +
               " bytes; the cooler takes less than 2 GiB";
    case Flow::JobEnd::NoSpace:
        if (!outcome.freeStorage) {
            return "the cooler did not tell its free space: " + Cooler::Describe(outcome.failure);
        }
        return "the package has " + std::to_string(outcome.packageSize.value_or(0)) +
               " bytes, the cooler " + std::to_string(*outcome.freeStorage) + " bytes free";
    case Flow::JobEnd::PackageReadFailed:
    case Flow::JobEnd::SendFailed:
        return Cooler::Describe(outcome.failure);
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
        return "interrupted";
    case Flow::JobEnd::SendFailed:
        return "send-failed";
    case Flow::JobEnd::Sent:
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

nlohmann::ordered_json FailureJson(const Cooler::Failure& failure) {
    if (failure.step == Cooler::FailedStep::None) {
        return nullptr;
    }
    nlohmann::ordered_json object = {{"step", StepName(failure.step)},
                                     {"description", Cooler::Describe(failure)},
                                     {"error", failure.error}};
    if (!failure.node.empty()) {
        object["node"] = failure.node;
    }
    if (failure.frame >= 0) {
        object["frame"] = failure.frame;
        object["frames"] = failure.frames;
    }
    return object;
}

std::string JsonText(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace OrvikFlash
