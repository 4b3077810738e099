#include <flow/FlowCheck.h>

#include <flow/FlowTexts.h>
#include <flow/HostSystem.h>

#include <utility>

namespace Flow {
namespace {

// The value of a query, with a warning when the cooler did not answer it.
template <typename T> T Logged(Cooler::Result<T> result, const LogSink& log, const char* what) {
    if (result.Failed()) {
        Log(log, Severity::Warning, std::string(what) + " failed: " + Describe(result.failure));
    }
    return std::move(result.value);
}

const char* StatusOf(Access access) {
    switch (access) {
    case Access::NoPermission:
        return kTextNoPermission;
    case Access::Busy:
        return kTextBusy;
    case Access::Ready:
    case Access::Absent:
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
    if (failure.step == Cooler::FailedStep::OpenRefused) {
        state.productId = static_cast<unsigned int>(failure.value);
    }
    LogRefusal(log, state.access, failure);
    return state;
}

// The queries of an open cooler, in the order the banner has always made them: the version as a
// number, and its text only where the banner shows it or more detail is asked for.
CoolerState OpenedState(const Cooler::Link& cooler, Detail detail, const LogSink& log) {
    CoolerState state;
    state.access = Access::Ready;
    state.productId = cooler.ProductId();
    state.version = Logged(cooler.FirmwareVersionNumber(), log, "version query");
    state.newest = state.version >= Cooler::NewestFirmware;
    if (!state.newest || detail == Detail::Full) {
        state.versionText = Logged(cooler.FirmwareVersionText(), log, "version text query");
    }
    state.status = state.newest ? kTextNewest : FlashPromptText(state.versionText);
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

} // namespace

Access AccessAfter(const Cooler::Failure& failure) {
    switch (failure.step) {
    case Cooler::FailedStep::None:
        return Access::Ready;
    case Cooler::FailedStep::NoCooler:
        return Access::Absent;
    case Cooler::FailedStep::OpenRefused:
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
    CoolerState state = StateOf(opened, detail, log);
    return {std::move(state), std::move(opened.value)};
}

std::vector<FoundCooler> FindEveryCooler(const LogSink& log) {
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

std::vector<CheckedCooler> CheckEveryCooler(const LogSink& log) {
    std::vector<CheckedCooler> checked;
    for (FoundCooler& cooler : FindEveryCooler(log)) {
        CoolerState state = cooler.Opened() ? OpenedState(cooler.link, Detail::Full, log)
                                            : std::move(cooler.refusal);
        cooler.link.Close();
        checked.push_back({std::move(cooler.names), std::move(state)});
    }
    return checked;
}

} // namespace Flow
