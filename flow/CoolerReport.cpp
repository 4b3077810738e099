/*
 * Turns checked cooler states into the ordered JSON of a listing and picks the exit code that goes
 * with it. ListJson makes one entry per cooler: CoolerJson writes the state, NamedCoolerJson
 * merges the names into it, and FailureJson describes a failed step. Keys come out in the order
 * they are first set, so moving an assignment changes the output. JsonText makes the final text.
 */
#include <flow/CoolerReport.h>

#include <cstdio>

namespace Flow {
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

} // namespace

std::string ProductText(unsigned int productId) {
    // At least four digits, zero-padded: 0x1A becomes "0x001A". A 32-bit value needs at most
    // eleven bytes with its terminator.
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", productId);
    return text;
}

const char* AccessName(Access access) {
    switch (access) {
    case Access::Ready:
        return "ready";
    case Access::Absent:
        return "absent";
    case Access::NoPermission:
        return "no-permission";
    case Access::Busy:
        return "busy";
    case Access::Unusable:
        break;
    }
    return "unusable";
}

nlohmann::ordered_json CoolerJson(const CoolerState& cooler) {
    nlohmann::ordered_json entry;
    // Zero counts as an id nobody learned, so the key is left out instead of showing "0x0000".
    if (cooler.productId != 0) {
        entry["productId"] = ProductText(cooler.productId);
    }
    entry["state"] = AccessName(cooler.access);
    entry["status"] = cooler.status;
    // Version, newest and freeBytes belong to an opened cooler only; any other entry ends with its
    // failure.
    if (cooler.access != Access::Ready) {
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
    // Tests whether a value is there, not its size: a cooler with 0 bytes free still gets the key.
    if (cooler.freeStorage) {
        entry["freeBytes"] = *cooler.freeStorage;
    }
    return entry;
}

// Sets productId first and skips it in the loop, so the entry reads productId, port, serial, node,
// then the state's keys in their own order.
nlohmann::ordered_json NamedCoolerJson(const CoolerNames& names,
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
    // Frame 0 is a real frame; only a negative number leaves out both keys.
    if (failure.frame >= 0) {
        object["frame"] = failure.frame;
        object["frames"] = failure.frames;
    }
    return object;
}

// One ready cooler decides at once. Otherwise a busy or forbidden one outranks the rest: unusable
// then busy gives kListNoAccess, while unusable alone, or an empty list, gives kListNoCooler.
int ListExitCode(const std::vector<CheckedCooler>& coolers) {
    int code = kListNoCooler;
    for (const CheckedCooler& cooler : coolers) {
        if (cooler.state.access == Access::Ready) {
            return kListDone;
        }
        if (cooler.state.access == Access::NoPermission || cooler.state.access == Access::Busy) {
            code = kListNoAccess;
        }
    }
    return code;
}

nlohmann::ordered_json ListJson(const std::vector<CheckedCooler>& coolers, int code) {
    // Made an array explicitly, so that no coolers gives [] and not null.
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (const CheckedCooler& cooler : coolers) {
        entries.push_back(NamedCoolerJson(cooler.names, CoolerJson(cooler.state)));
    }
    return {{"coolers", entries}, {"exitCode", code}};
}

// Indent -1 keeps everything on one line. Bytes that are not valid UTF-8 are replaced; the default
// handler would throw on them.
std::string JsonText(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace Flow
