// The device check: opening the cooler, what its firmware version means and what the user may do
// next, for the program's banner and the command-line tool alike.
#pragma once

#include <flow/FlowLog.h>

#include <cooler/Cooler.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Flow {

enum class Access {
    Ready,        // opened: the job may run
    Absent,       // no cooler of the products is present
    NoPermission, // a cooler is present, and its node is not the user's to open
    Busy,         // a cooler is present, and another program holds it
    Unusable,     // a cooler is present but cannot be opened or used for another reason
};

enum class Detail {
    Banner, // what the banner needs: the version, and its text for a cooler to update
    Full,   // the version's text whatever it is, and the free space
};

struct CoolerState {
    Access access = Access::Absent;
    // The banner's text.
    std::string status;
    // Of a cooler that opened; for CheckEveryProduct, of every entry.
    unsigned int productId = 0;
    int version = 0; // major x 10 + minor
    bool newest = false;
    std::string versionText; // "F1.5"; empty when not asked for and not needed
    // Why no reply told the version; step None once one did. Where none did, the version reads
    // as 0 and its text as "F0.0", as the banner has always shown it.
    Cooler::Failure versionFailure;
    std::optional<std::uint64_t> freeStorage;
    // Why the cooler did not open; step None once it did.
    Cooler::Failure failure;

    // "Begin" is enabled, and the job may run, only for a cooler that opened.
    bool BeginEnabled() const { return access == Access::Ready; }
};

// What a check found, and the cooler it opened: open while `cooler` lives, for the flash job.
struct CoolerCheck {
    CoolerState state;
    Cooler::Link cooler;
};

// Opens the first cooler found and reads what `detail` asks for.
CoolerCheck CheckCooler(Detail detail, const LogSink& log);
// Every product's cooler in turn, in full detail; products without a cooler are left out. No
// cooler stays open.
std::vector<CoolerState> CheckEveryProduct(const LogSink& log);
// The check's queries of a cooler already open (a link from Cooler::OpenEvery), as CheckCooler
// makes them.
CoolerState CheckOpenedCooler(const Cooler::Link& cooler, Detail detail, const LogSink& log);
// The state of a cooler whose open failed, with its banner text, as CheckCooler gives it.
CoolerState RefusedCooler(const Cooler::Failure& failure, const LogSink& log);
// What a failed open means for the user.
Access AccessAfter(const Cooler::Failure& failure);

} // namespace Flow
