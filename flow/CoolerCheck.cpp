#include <flow/FlowCheck.h>

#include <flow/FlowTexts.h>
#include <flow/HostSystem.h>

namespace Flow {
namespace {

void Log(const LogSink& log, Severity severity, const std::string& line) {
    if (log) {
        log(severity, line);
    }
}

void LogIfExchangeFailed(const LogSink& log, const char* what) {
    const Cooler::Failure& failure = Cooler::LastFailure();
    if (failure.step != Cooler::FailedStep::None) {
        Log(log, Severity::Warning, std::string(what) + " failed: " + Cooler::Describe(failure));
    }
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
        line += "; " + std::string(kPermissionAdvice);
    } else if (access == Access::Busy) {
        line += "; another program holds it";
    }
    Log(log, Severity::Warning, line);
}

CoolerState RefusedState(const Cooler::Failure& failure, const LogSink& log) {
    CoolerState state;
    state.failure = failure;
    state.access = AccessAfter(failure);
    state.status = StatusOf(state.access);
    LogRefusal(log, state.access, failure);
    return state;
}

// The queries of an open cooler, in the order the banner has always made them: the version as a
// number, and its text only where the banner shows it or more detail is asked for.
CoolerState OpenedState(unsigned int productId, Detail detail, const LogSink& log) {
    CoolerState state;
    state.access = Access::Ready;
    state.beginEnabled = true;
    state.productId = productId;
    state.version = GetFirmwareVersionNumber();
    LogIfExchangeFailed(log, "version query");
    state.newest = state.version >= kNewestFirmware;
    if (!state.newest || detail == Detail::Full) {
        state.versionText = GetFirmwareVersionText();
        LogIfExchangeFailed(log, "version text query");
    }
    state.status = state.newest ? kTextNewest : FlashPromptText(state.versionText);
    if (detail == Detail::Full) {
        std::uint64_t free = 0;
        if (GetFreeStorage(free)) {
            state.freeStorage = free;
        } else {
            LogIfExchangeFailed(log, "free-storage query");
        }
    }
    return state;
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

CoolerState CheckCooler(Detail detail, const LogSink& log) {
    if (!OpenCooler()) {
        return RefusedState(Cooler::LastFailure(), log);
    }
    return OpenedState(g_device.m_ProductId, detail, log);
}

std::vector<CoolerState> CheckEveryProduct(const LogSink& log) {
    std::vector<CoolerState> found;
    for (const unsigned int productId : Cooler::ProductIds) {
        CoolerState state = OpenCooler(productId) ? OpenedState(productId, Detail::Full, log)
                                                  : RefusedState(Cooler::LastFailure(), log);
        ReleaseCooler();
        if (state.access != Access::Absent) {
            state.productId = productId;
            found.push_back(std::move(state));
        }
    }
    return found;
}

void ReleaseCooler() {
    g_device.Destroy();
}

} // namespace Flow
