// After a package was sent and the cooler reset: whether a cooler that comes back is the one
// that was flashed, and whether it installed the package.
#pragma once

#include <flow/FlowCheck.h>
#include <flow/FlowLog.h>

#include <cooler/Cooler.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace Flow {

// The cooler a package went to, as it was before the upload.
struct FlashedCooler {
    unsigned int productId = 0;
    CoolerNames names;
    int versionBefore = 0; // major x 10 + minor
    std::string versionTextBefore;
};

// Whether `candidate`, a cooler of `candidateProduct` present now beside `presentOfProduct - 1`
// others of its product, is the flashed cooler after its reset: by its serial where the flashed
// one had a serial, else by its port (of the same product), else by its product when it is the
// only cooler of that product present.
bool IsSameCooler(const FlashedCooler& flashed, const CoolerNames& candidate,
                  unsigned int candidateProduct, std::size_t presentOfProduct);

// The package counts as installed when the cooler reports the newest firmware or a version other
// than the one before. The package is opaque, so the version it carries is not known.
bool IsInstalled(int versionBefore, int versionAfter);

enum class InstallEnd {
    Installed,    // back with the newest firmware or another version
    NotInstalled, // back with the same version below the newest
    NoAnswer,     // back, but it did not answer its version query or could not be opened
    NotBack,      // it did not go and come back within the wait
    Cancelled,    // the caller stopped the wait
};

struct InstallOutcome {
    InstallEnd end = InstallEnd::NotBack;
    int versionAfter = 0;
    std::string versionTextAfter; // "F1.6"; empty unless it answered
    // From the start of the wait to its end.
    std::chrono::milliseconds waited{0};
    // Why a cooler that came back told no version.
    Cooler::Failure failure;

    // True or false once the version after is known; none otherwise.
    std::optional<bool> Installed() const;
};

struct InstallWaitHooks {
    LogSink log;
    // Read between two looks at the bus; once it is up, the wait ends with Cancelled.
    const std::atomic<bool>* cancel = nullptr;
};

// How long the wait sleeps between two looks at the coolers present.
inline constexpr std::chrono::milliseconds kInstallPollInterval{100};

// What a look at one cooler that came back tells: its version, or why it told none.
InstallOutcome InstallOutcomeOf(const FlashedCooler& flashed, const Cooler::Link& cooler);

// Whether a cooler's version query failed because its device went away under it (ENODEV, or
// ERROR_DEVICE_NOT_CONNECTED on Windows): a node that was being destroyed as the cooler reset,
// whose cooler is still to come back.
bool WentAwayMidQuery(const InstallOutcome& outcome);

// Waits at most `bound` for the flashed cooler to go away (or come back on another device path)
// and come back, then asks its version. The flashed cooler must be closed by then. Another
// cooler arriving meanwhile is not taken for it; one whose device goes away while it is asked is
// waited for again within the bound.
InstallOutcome WaitForInstall(const FlashedCooler& flashed, std::chrono::milliseconds bound,
                              const InstallWaitHooks& hooks);

// What the outcome tells the user, as the command-line tool says it (FlowTexts.h).
std::string InstallOutcomeText(const InstallOutcome& outcome);

} // namespace Flow
