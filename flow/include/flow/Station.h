// The flashing station: every cooler present and every one that arrives is checked and flashed
// on a link and a thread of its own, several at once, until the caller stops it.
#pragma once

#include <flow/FlowCheck.h>
#include <flow/FlowInstall.h>
#include <flow/FlowJob.h>
#include <flow/FlowLog.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace Flow {

// A cooler as the station names it.
struct StationCooler {
    std::string port;   // where it is plugged in; empty where the platform told none
    std::string serial; // its serial string; empty when it has none
    std::string node;   // its device path
    unsigned int productId = 0;
    // "F1.5" as the check read it; empty for a cooler that did not open or never told its version.
    std::string firmwareBefore;
};

enum class StationVerdict {
    Flashed, // the job ran: its outcome says how it ended
    Newest,  // already on the newest firmware, left alone
    // Opened, but no reply told its firmware: left alone, since it may be on the newest
    // already (its replies came after the waits gave up); its state's versionFailure says why.
    VersionUnknown,
    Refused, // present, but it did not open: its state says why
};

// A cooler the station is done with until it is unplugged and plugged in again.
struct StationEnd {
    StationCooler cooler;
    StationVerdict verdict = StationVerdict::Flashed;
    JobOutcome job;    // for Flashed
    CoolerState state; // what the check found, for every verdict
    // The package's bytes that reached the cooler, as the upload's progress counted them.
    std::uintmax_t bytesSent = 0;
    double seconds = 0.0;
};

// A sent cooler that came back from its reset, or that the wait for it gave up on.
struct StationInstall {
    // As it came back (its new device path); as it was sent when it did not come back.
    StationCooler cooler;
    InstallOutcome outcome;
};

// What the station tells while it runs. Calls never overlap: the station makes them one at a
// time, from whichever thread has news. Every member may be left empty.
struct StationEvents {
    // A cooler opened and its job begins.
    std::function<void(const StationCooler& cooler)> onFound;
    // The checks passed and the upload begins.
    std::function<void(const StationCooler& cooler, std::uintmax_t packageSize)> onUploadStart;
    std::function<void(const StationCooler& cooler, double percent)> onProgress;
    std::function<void(const StationEnd& end)> onEnd;
    // A cooler it sent a package to came back from its reset and told its version (or, with
    // StationOptions::verify, did not come back in time): once for each package sent.
    std::function<void(const StationInstall& install)> onInstall;
};

struct StationOptions {
    std::filesystem::path package;
    // Only the coolers present at the start, then return.
    bool once = false;
    // Flash coolers on the newest firmware too, and those that did not tell their firmware.
    bool force = false;
    // With `once`: after the uploads, wait up to this long from each send for every cooler sent
    // to come back from its reset, flashing no other; one that does not is told NotBack, or
    // NoAnswer with the cause when it came back but never opened. Meanwhile a cooler sent that
    // does not open is not told refused, and one whose node goes away as it is asked its version
    // is waited for again.
    std::optional<std::chrono::milliseconds> verify;
    // Once it holds true no job begins, every upload stops before its next frame, and the
    // station returns when the jobs have ended.
    const std::atomic<bool>* stop = nullptr;
    // Once it holds true no job begins, the uploads in flight go on to their end, and the
    // station returns when the jobs have ended.
    const std::atomic<bool>* finish = nullptr;
    // How often the station looks for coolers that arrived or changed.
    std::chrono::milliseconds lookEvery{250};
    LogSink log;
    // As JobHooks::powerLockHolder, for every job.
    std::string powerLockHolder;
};

// What the station did, when it returns.
struct StationTotals {
    int coolers = 0; // the coolers it met: every end it told
    bool stopped = false;
    // Why the package cannot be sent to any cooler (PackageRefusal): the station ended before it
    // looked for one.
    std::optional<JobOutcome> packageRefused;
};

// Runs the station. The package is opened and held once (Cooler::PackageFile) for the whole run,
// and each job reads it with a reader of its own; a package that cannot be sent ends the run
// before any cooler is opened. A cooler ends once per presence: flashed,
// newest or refused, it is not looked at again until it has been gone from a look; a cooler
// that is refused is told again once its cause changes. Coolers whose platform names no port
// are told apart by their device path.
StationTotals RunStation(const StationOptions& options, const StationEvents& events);

// The key that tells one cooler from another across looks: its port and serial, or its device
// path where the platform names no port.
std::string StationKey(const StationCooler& cooler);

} // namespace Flow
