#include <flow/FlowCheck.h>

#include <flow/FlowTexts.h>
#include <flow/HostSystem.h>

#include <utility>

namespace Flow {
namespace {

// A query's result, with a warning when the cooler did not answer it.
template <typename T>
Cooler::Result<T> Logged(Cooler::Result<T> result, const LogSink& log, const char* what) {
    if (result.Failed()) {
        Log(log, Severity::Warning, std::string(what) + " failed: " + Describe(result.failure));
    }
    return result;
}

const char* StatusOf(Access access) {
    switch (access) {
    case Access::NoPermission:
        return kTextNoPermission;
    case Access::Busy:
        return kTextBusy;
    case Access::Ready:
    case Access::Absent:
    // Absent and Unusable show the same text; the log tells them apart, with a detail line for the
    // first and a warning for the second.
    case Access::Unusable:
        break;
    }
    return kTextNoDevice;
}

void LogRefusal(const LogSink& log, Access access, const Cooler::Failure& failure) {
    if (access == Access::Absent) {
        Log(log, Severity::Detail, "no cooler present");
        return;
    }
    std::string line = "cooler refused: " + Cooler::Describe(failure);
    if (access == Access::NoPermission) {
        line += "; " + std::string(Host::PermissionAdvice());
    } else if (access == Access::Busy) {
        line += "; " + std::string(Host::BusyCause(failure.error));
    }
    Log(log, Severity::Warning, line);
}

CoolerState RefusedState(const Cooler::Failure& failure, const LogSink& log) {
    CoolerState state;
    state.failure = failure;
    state.access = AccessAfter(failure);
    state.status = StatusOf(state.access);
    // The failure's value is read as a product ID for this step alone; after other steps productId
    // keeps its initial value.
    if (failure.step == Cooler::FailedStep::OpenRefused) {
        state.productId = static_cast<unsigned int>(failure.value);
    }
    LogRefusal(log, state.access, failure);
    return state;
}

// The version as the check keeps it: the second answer where the cooler gave one, otherwise the
// first. A reply that came too late for the first query answers the second, and a refused second
// query does not undo the first answer.
Cooler::Result<Cooler::FirmwareVersion>
Latest(const Cooler::Result<Cooler::FirmwareVersion>& first,
       const Cooler::Result<Cooler::FirmwareVersion>& second) {
    return second.Failed() && !first.Failed() ? first : second;
}

// Number, text, verdict and banner of one reply, so they never disagree; the text is kept once
// it was asked for.
void TakeVersion(CoolerState& state, const Cooler::Result<Cooler::FirmwareVersion>& version,
                 bool textAsked) {
    state.versionFailure = version.failure;
    state.version = version.value.Number();
    state.newest = !version.Failed() && state.version >= Cooler::NewestFirmware;
    state.versionText = textAsked ? version.value.Text() : std::string();
    state.status = state.newest ? kTextNewest : FlashPromptText(version.value.Text());
}

// The queries of an open cooler, in the order the banner has always made them: the version, and
// again only where the banner shows its text or more detail is asked for.
CoolerState OpenedState(const Cooler::Link& cooler, Detail detail, const LogSink& log) {
    CoolerState state;
    state.access = Access::Ready;
    state.productId = cooler.ProductId();
    Cooler::Result<Cooler::FirmwareVersion> version =
        Logged(cooler.Version(), log, "version query");
    TakeVersion(state, version, false);
    if (!state.newest || detail == Detail::Full) {
        version = Latest(version, Logged(cooler.Version(), log, "version text query"));
        TakeVersion(state, version, true);
    }
    if (detail == Detail::Full) {
        const Cooler::Result<std::uint64_t> free = cooler.FreeStorage();
        if (free.Failed()) {
            Log(log, Severity::Warning, "free-storage query failed: " + Describe(free.failure));
        } else {
            state.freeStorage = free.value;
        }
    }
    return state;
}

CoolerState StateOf(const Cooler::Result<Cooler::Link>& opened, Detail detail, const LogSink& log) {
    if (opened.Failed()) {
        return RefusedState(opened.failure, log);
    }
    return OpenedState(opened.value, detail, log);
}

// Every cooler present; the one at `heldNode`, which the caller holds, refused without a
// warning: its holder is the caller itself.
std::vector<FoundCooler> FindEveryCooler(const LogSink& log, const std::string& heldNode) {
    Cooler::Sweep sweep = Cooler::OpenEvery();
    std::vector<FoundCooler> found;
    for (Cooler::Link& link : sweep.coolers) {
        FoundCooler cooler;
        cooler.names = {link.Port(), link.Serial(), link.Node()};
        cooler.link = std::move(link);
        found.push_back(std::move(cooler));
    }
    for (const Cooler::Failure& failure : sweep.refused) {
        FoundCooler cooler;
        cooler.names.node = failure.node;
        if (!heldNode.empty() && failure.node == heldNode) {
            Log(log, Severity::Detail, "the cooler this program holds: " + failure.node);
            found.push_back(std::move(cooler));
            continue;
        }
        if (!failure.node.empty()) {
            Cooler::NodeNames names = Cooler::NamesOfNode(failure.node);
            cooler.names.port = std::move(names.port);
            cooler.names.serial = std::move(names.serial);
        }
        cooler.refusal = RefusedState(failure, log);
        found.push_back(std::move(cooler));
    }
    return found;
}

} // namespace

Access AccessAfter(const Cooler::Failure& failure) {
    switch (failure.step) {
    case Cooler::FailedStep::None:
        return Access::Ready;
    case Cooler::FailedStep::NoCooler:
        return Access::Absent;
    case Cooler::FailedStep::OpenRefused:
        // Error numbers differ by platform, so the host sorts them: on Linux EACCES and EPERM
        // become NoPermission, EBUSY becomes Busy, and the rest end as Unusable.
        switch (Host::ClassifyOpenError(failure.error)) {
        case Host::OpenError::Permission:
            return Access::NoPermission;
        case Host::OpenError::Busy:
            return Access::Busy;
        case Host::OpenError::Other:
            break;
        }
        return Access::Unusable;
    default:
        return Access::Unusable;
    }
}

CoolerState CheckOpenedCooler(const Cooler::Link& cooler, Detail detail, const LogSink& log) {
    return OpenedState(cooler, detail, log);
}

CoolerState RefusedCooler(const Cooler::Failure& failure, const LogSink& log) {
    return RefusedState(failure, log);
}

CoolerCheck CheckCooler(Detail detail, const LogSink& log) {
    Cooler::Result<Cooler::Link> opened = Cooler::Open();
    // The state is built before the link is moved out, because StateOf still queries through it.
    CoolerState state = StateOf(opened, detail, log);
    return {std::move(state), std::move(opened.value)};
}

std::vector<FoundCooler> FindEveryCooler(const LogSink& log) {
    return FindEveryCooler(log, {});
}

std::vector<CheckedCooler> CheckEveryCooler(const LogSink& log,
                                            const std::optional<HeldCooler>& held) {
    const std::string heldNode = held ? held->names.node : std::string();
    std::vector<CheckedCooler> checked;
    bool heldFound = false;
    for (FoundCooler& cooler : FindEveryCooler(log, heldNode)) {
        if (!heldNode.empty() && cooler.names.node == heldNode) {
            heldFound = true;
            cooler.link.Close();
            checked.push_back({held->names, held->state});
            continue;
        }
        CoolerState state = cooler.Opened() ? OpenedState(cooler.link, Detail::Full, log)
                                            : std::move(cooler.refusal);
        cooler.link.Close();
        checked.push_back({std::move(cooler.names), std::move(state)});
    }
    // A sweep tells one refused cooler of each product: the held one may be left untold.
    if (held && !heldFound) {
        checked.push_back({held->names, held->state});
    }
    return checked;
}

} // namespace Flow
