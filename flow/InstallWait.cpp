#include <flow/FlowInstall.h>

#include <flow/FlowTexts.h>

#include <map>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#endif

namespace Flow {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds Since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// "F1.6" for 16, as the cooler writes its version.
std::string VersionTextOf(int version) {
    return "F" + std::to_string(version / 10) + "." + std::to_string(version % 10);
}

// The flashed cooler among those present, if it is there.
const FoundCooler* FlashedAmong(const FlashedCooler& flashed,
                                const std::vector<FoundCooler>& found) {
    std::map<unsigned int, std::size_t> ofProduct;
    for (const FoundCooler& cooler : found) {
        ++ofProduct[cooler.ProductId()];
    }
    for (const FoundCooler& cooler : found) {
        if (IsSameCooler(flashed, cooler.names, cooler.ProductId(),
                         ofProduct[cooler.ProductId()])) {
            return &cooler;
        }
    }
    return nullptr;
}

bool Cancelled(const InstallWaitHooks& hooks) {
    return hooks.cancel != nullptr && hooks.cancel->load();
}

// The outcome of a cooler that came back; none when its device went away while it was asked,
// as a node being destroyed does, and the cooler is still to come.
std::optional<InstallOutcome> AskBackCooler(const FlashedCooler& flashed, const Cooler::Link& link,
                                            const InstallWaitHooks& hooks) {
    Log(hooks.log, Severity::Info, "the flashed cooler came back");
    InstallOutcome outcome = InstallOutcomeOf(flashed, link);
    if (WentAwayMidQuery(outcome)) {
        Log(hooks.log, Severity::Info,
            "the flashed cooler went away again: " + Describe(outcome.failure));
        return std::nullopt;
    }
    if (outcome.end == InstallEnd::NoAnswer) {
        Log(hooks.log, Severity::Warning,
            "version query after the reset failed: " + Describe(outcome.failure));
    }
    return outcome;
}

} // namespace

bool IsSameCooler(const FlashedCooler& flashed, const CoolerNames& candidate,
                  unsigned int candidateProduct, std::size_t presentOfProduct) {
    if (!flashed.names.serial.empty()) {
        return candidate.serial == flashed.names.serial;
    }
    if (candidateProduct != flashed.productId) {
        return false;
    }
    if (!flashed.names.port.empty()) {
        return candidate.port == flashed.names.port;
    }
    return presentOfProduct == 1;
}

bool IsInstalled(int versionBefore, int versionAfter) {
    return versionAfter >= Cooler::NewestFirmware || versionAfter != versionBefore;
}

std::optional<bool> InstallOutcome::Installed() const {
    switch (end) {
    case InstallEnd::Installed:
        return true;
    case InstallEnd::NotInstalled:
        return false;
    case InstallEnd::NoAnswer:
    case InstallEnd::NotBack:
    case InstallEnd::Cancelled:
        break;
    }
    return std::nullopt;
}

InstallOutcome InstallOutcomeOf(const FlashedCooler& flashed, const Cooler::Link& cooler) {
    InstallOutcome outcome;
    const Cooler::Result<int> version = cooler.FirmwareVersionNumber();
    if (version.Failed()) {
        outcome.end = InstallEnd::NoAnswer;
        outcome.failure = version.failure;
        return outcome;
    }
    outcome.versionAfter = version.value;
    const Cooler::Result<std::string> text = cooler.FirmwareVersionText();
    outcome.versionTextAfter =
        text.Failed() || text.value.empty() ? VersionTextOf(version.value) : text.value;
    outcome.end = IsInstalled(flashed.versionBefore, version.value) ? InstallEnd::Installed
                                                                    : InstallEnd::NotInstalled;
    return outcome;
}

bool WentAwayMidQuery(const InstallOutcome& outcome) {
#if defined(_WIN32)
    constexpr int kGone = ERROR_DEVICE_NOT_CONNECTED;
#else
    constexpr int kGone = ENODEV;
#endif
    return outcome.end == InstallEnd::NoAnswer && outcome.failure.error == kGone;
}

InstallOutcome WaitForInstall(const FlashedCooler& flashed, std::chrono::milliseconds bound,
                              const InstallWaitHooks& hooks) {
    const Clock::time_point start = Clock::now();
    bool gone = false;
    std::optional<Cooler::Failure> refusedBack;
    while (!Cancelled(hooks)) {
        // The looks are quiet: a cooler refused at every look would fill the log.
        const std::vector<FoundCooler> found = FindEveryCooler({});
        const FoundCooler* cooler = FlashedAmong(flashed, found);
        if (cooler == nullptr && !gone) {
            gone = true;
            Log(hooks.log, Severity::Info, "the flashed cooler went away");
        } else if (cooler != nullptr && (gone || cooler->names.node != flashed.names.node)) {
            if (!cooler->Opened()) {
                refusedBack = cooler->refusal.failure;
            } else if (std::optional<InstallOutcome> outcome =
                           AskBackCooler(flashed, cooler->link, hooks)) {
                outcome->waited = Since(start);
                return *outcome;
            } else {
                gone = true;
            }
        }
        const std::chrono::milliseconds left = bound - Since(start);
        if (left <= std::chrono::milliseconds(0)) {
            InstallOutcome outcome;
            outcome.waited = Since(start);
            if (refusedBack) {
                outcome.end = InstallEnd::NoAnswer;
                outcome.failure = *refusedBack;
            }
            return outcome;
        }
        std::this_thread::sleep_for(std::min(left, kInstallPollInterval));
    }
    InstallOutcome outcome;
    outcome.end = InstallEnd::Cancelled;
    outcome.waited = Since(start);
    return outcome;
}

std::string InstallOutcomeText(const InstallOutcome& outcome) {
    switch (outcome.end) {
    case InstallEnd::Installed:
        return InstalledText(outcome.versionTextAfter);
    case InstallEnd::NotInstalled:
        return NotInstalledText(outcome.versionTextAfter);
    case InstallEnd::NoAnswer:
        return "The cooler came back but did not tell its firmware version.";
    case InstallEnd::NotBack:
        return "The cooler did not come back within the wait.";
    case InstallEnd::Cancelled:
        break;
    }
    return "Stopped by Ctrl-C while waiting for the cooler; the package was already sent.";
}

} // namespace Flow
