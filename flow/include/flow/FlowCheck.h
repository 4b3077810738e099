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
// What names a cooler present, as a look at every one (Cooler::OpenEvery) finds it: its USB
// port, serial and device path; those of a cooler that did not open as its platform tells them
// without an open; empty where it tells none.
struct CoolerNames {
    std::string port;
    std::string serial;
    std::string node;
};

// A cooler present: open on a link of its own, or refused.
struct FoundCooler {
    CoolerNames names;
    Cooler::Link link;   // open for a cooler that opened; nothing was asked of it yet
    CoolerState refusal; // for one that did not open: why, as RefusedCooler tells it

    bool Opened() const { return link.IsOpen(); }
    unsigned int ProductId() const { return Opened() ? link.ProductId() : refusal.productId; }
};
// Every cooler present, of every product: those that opened in the order of the product table
// and of the platform's enumeration, then those that did not. Each opened one stays open while
// its entry lives.
std::vector<FoundCooler> FindEveryCooler(const LogSink& log);

// A cooler present and what its check found.
struct CheckedCooler {
    CoolerNames names;
    CoolerState state;
};
// A cooler the caller holds open itself (the window's, from CheckCooler) and what its own check
// found: a sweep finds it held, and would call it busy.
struct HeldCooler {
    CoolerNames names; // as the caller's link tells them (Cooler::Link::Node, ...)
    CoolerState state;
};
// Every cooler present, as FindEveryCooler finds them, each checked in full detail in turn and
// closed again; the `held` one, told by its node, as its holder found it, unasked.
std::vector<CheckedCooler> CheckEveryCooler(const LogSink& log,
                                            const std::optional<HeldCooler>& held = std::nullopt);
// The check's queries of a cooler already open (a link from Cooler::OpenEvery), as CheckCooler
// makes them.
CoolerState CheckOpenedCooler(const Cooler::Link& cooler, Detail detail, const LogSink& log);
// The state of a cooler whose open failed, with its banner text, as CheckCooler gives it.
CoolerState RefusedCooler(const Cooler::Failure& failure, const LogSink& log);
// What a failed open means for the user.
Access AccessAfter(const Cooler::Failure& failure);

} // namespace Flow
