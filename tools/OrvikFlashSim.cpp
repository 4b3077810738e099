// orvikflash on the simulated HID bus with a simulated cooler, to try the tool and see its
// output without the hardware. A development tool: never installed, and the shipped orvikflash
// has no simulated bus in it.
//
// Usage: orvikflash-sim [simulation options] [--] orvikflash's arguments
#include <OrvikFlashTool.h>
#include <sim/RecordedCooler.h>
#include <sim/SimCooler.h>
#include <sim/SimHid.h>

#include <CLI/CLI.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace {

// The transport opens at most this many devices of one product.
constexpr int MaxCoolers = NymFirmware::Quillon::MaxDevices;

struct Simulation {
    std::string firmware = "1.5";
    std::uint64_t freeSpace = 1ull << 30;
    unsigned productId = 0x7A4D;
    int refuseOpen = 0;
    int vanishAfter = 0;
    int failReport = 0;
    unsigned lateFirstReplyMs = 0;
    std::string replay;
    bool noCooler = false;
    bool fast = false;
    // How many coolers, and which of them (1 is the first) the fault options apply to.
    int coolers = 1;
    int faulty = 1;
    // Seconds from the end of an upload to the cooler's reset; none: it is never reset.
    std::optional<double> resetAfter;
    std::string installs = "1.6";
    bool installFails = false;
};

// A simulated cooler, the device it is on now, and where its reset stands.
struct PluggedCooler {
    OrvikSim::SimDevice* device = nullptr;
    std::shared_ptr<OrvikSim::SimCooler> cooler;
    int uploadsSeen = 0;
    std::optional<std::chrono::steady_clock::time_point> unplugAt;
    std::optional<std::chrono::steady_clock::time_point> plugAt;
};

PluggedCooler Plugged(OrvikSim::SimDevice& device, std::shared_ptr<OrvikSim::SimCooler> cooler) {
    PluggedCooler plugged;
    plugged.device = &device;
    plugged.cooler = std::move(cooler);
    return plugged;
}

// "1.6" as its major and minor; false for anything else.
bool ParseVersion(const std::string& text, std::uint8_t& major, std::uint8_t& minor) {
    unsigned first = 0;
    unsigned second = 0;
    char rest = 0;
    if (std::sscanf(text.c_str(), "%u.%u%c", &first, &second, &rest) != 2 || first > 9 ||
        second > 9) {
        return false;
    }
    major = static_cast<std::uint8_t>(first);
    minor = static_cast<std::uint8_t>(second);
    return true;
}

// How long a reset keeps the cooler off the bus, as a power cycle does.
constexpr std::chrono::milliseconds kResetOffTime{200};
// How often the resetter looks for an upload that ended.
constexpr std::chrono::milliseconds kResetLookInterval{20};

// Resets each cooler a while after each of its uploads ends, as a user who power-cycles it,
// until it is destroyed.
class Resetter {
public:
    Resetter(OrvikSim::SimHidBackend& bus, std::vector<PluggedCooler> coolers,
             std::chrono::milliseconds after)
        : bus_(bus), coolers_(std::move(coolers)), after_(after),
          thread_([this](const std::stop_token& stop) { Run(stop); }) {}

private:
    void Run(const std::stop_token& stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        while (!wake.wait_for(lock, stop, kResetLookInterval, [] { return false; }) &&
               !stop.stop_requested()) {
            for (PluggedCooler& plugged : coolers_) {
                Step(plugged, std::chrono::steady_clock::now());
            }
        }
    }

    // An upload that ended starts the wait for the reset; the reset takes the cooler off the bus
    // for kResetOffTime.
    void Step(PluggedCooler& plugged, std::chrono::steady_clock::time_point now) {
        if (const int ended = plugged.cooler->UploadsEnded(); ended != plugged.uploadsSeen) {
            plugged.uploadsSeen = ended;
            plugged.unplugAt = now + after_;
        }
        if (plugged.unplugAt && now >= *plugged.unplugAt) {
            plugged.unplugAt.reset();
            plugged.device->Unplug();
            plugged.plugAt = now + kResetOffTime;
        }
        if (plugged.plugAt && now >= *plugged.plugAt) {
            plugged.plugAt.reset();
            plugged.device = &OrvikSim::ResetCooler(bus_, *plugged.device, plugged.cooler);
        }
    }

    OrvikSim::SimHidBackend& bus_;
    std::vector<PluggedCooler> coolers_;
    std::chrono::milliseconds after_;
    std::jthread thread_;
};

// Cooler `number` (1 is the first), on port 1-<number> with serial SIM<number>.
PluggedCooler AddCooler(OrvikSim::SimHidBackend& bus, const Simulation& simulation, int number) {
    OrvikSim::CoolerConfig config;
    unsigned major = 0;
    unsigned minor = 0;
    if (std::sscanf(simulation.firmware.c_str(), "%u.%u", &major, &minor) == 2) {
        config.major = static_cast<std::uint8_t>(major);
        config.minor = static_cast<std::uint8_t>(minor);
    }
    auto cooler = std::make_shared<OrvikSim::SimCooler>(config);
    OrvikSim::DeviceTraits traits;
    traits.productId = static_cast<std::uint16_t>(simulation.productId);
    traits.port = "1-" + std::to_string(number);
    char serial[16];
    std::snprintf(serial, sizeof serial, "SIM%04d", number);
    traits.serial = serial;
    OrvikSim::SimDevice& device = bus.AddDevice(traits, cooler);
    cooler->SetFreeStorage(simulation.freeSpace);
    std::uint8_t installMajor = 1;
    std::uint8_t installMinor = 6;
    ParseVersion(simulation.installs, installMajor, installMinor);
    cooler->SetInstall(installMajor, installMinor);
    if (number != simulation.faulty) {
        return Plugged(device, cooler);
    }
    cooler->SetInstallFails(simulation.installFails);
    cooler->VanishAfter(simulation.vanishAfter);
    cooler->FailWrite(simulation.failReport);
    cooler->DelayReplies(simulation.lateFirstReplyMs > 0 ? 1 : 0,
                         std::chrono::milliseconds(simulation.lateFirstReplyMs));
    device.RefuseOpen(simulation.refuseOpen);
    return Plugged(device, cooler);
}

// The recording's cooler in place of the simulated one. False when the recording cannot be read
// or has no cooler.
bool AddReplay(OrvikSim::SimHidBackend& bus, const std::string& path,
               std::shared_ptr<OrvikSim::RecordedCooler>& cooler) {
    OrvikSim::Recording recording = OrvikSim::LoadRecording(path);
    if (recording.steps.empty() && !recording.problem.empty()) {
        std::cerr << "orvikflash-sim: " << path << ": " << recording.problem << '\n';
        return false;
    }
    if (!recording.problem.empty()) {
        std::cerr << "orvikflash-sim: " << path << ": " << recording.problem << '\n';
    }
    cooler = OrvikSim::AddRecordedCooler(bus, std::move(recording));
    return true;
}

// What the tool sent that the recording did not have, or did not send of it.
int ReplayVerdict(const OrvikSim::RecordedCooler& cooler, int code) {
    std::string difference = cooler.FirstDifference();
    if (difference.empty()) {
        difference = cooler.Unplayed();
    }
    if (difference.empty()) {
        return code;
    }
    std::cout.flush();
    std::cerr << "orvikflash-sim: the replay differs from the recording: " << difference << '\n';
    return OrvikFlash::kExitInternal;
}

// What follows the simulation's options. CLI11 keeps the "--" that ended them, which orvikflash
// would take as the end of its own options, its subcommand included.
std::vector<std::string> ToolArguments(const CLI::App& app) {
    std::vector<std::string> arguments = app.remaining();
    if (!arguments.empty() && arguments.front() == "--") {
        arguments.erase(arguments.begin());
    }
    return arguments;
}

// The fault options go to one cooler of the bus; a number past the last would drop them.
std::string FaultyRefusal(const Simulation& simulation) {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    if (!ParseVersion(simulation.installs, major, minor)) {
        return "--installs " + simulation.installs + " is no version M.N";
    }
    if (simulation.faulty <= simulation.coolers) {
        return {};
    }
    return "--faulty " + std::to_string(simulation.faulty) + " names no cooler: there " +
           (simulation.coolers == 1 ? "is 1" : "are " + std::to_string(simulation.coolers));
}

} // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): only its own faults throw here; terminate names them
int main(int argc, char** argv) {
    Simulation simulation;
    CLI::App app("orvikflash against a simulated cooler; the arguments after the simulation "
                 "options go to orvikflash.",
                 "orvikflash-sim");
    app.add_option("--firmware-version", simulation.firmware, "The cooler's firmware (M.N)");
    app.add_option("--free-space", simulation.freeSpace, "Bytes free on the cooler's card");
    app.add_option("--product", simulation.productId, "The cooler's product ID");
    app.add_option("--refuse-open", simulation.refuseOpen,
                   "Every open fails with this errno (13: no permission, 16: busy)");
    app.add_option("--vanish-after", simulation.vanishAfter,
                   "The cooler disconnects after this many reports");
    app.add_option("--fail-report", simulation.failReport,
                   "The cooler refuses the report of this number (1: the first)");
    app.add_option("--late-first-reply", simulation.lateFirstReplyMs,
                   "The cooler's first reply arrives this many milliseconds late");
    app.add_option("--replay", simulation.replay,
                   "A recording's cooler (orvikflash --record) in place of the simulated one; "
                   "a report the tool sends that the recording does not have fails the run");
    app.add_flag("--no-cooler", simulation.noCooler, "No cooler on the bus");
    app.add_flag("--fast", simulation.fast, "Skip the upload's pauses");
    app.add_option("--coolers", simulation.coolers,
                   "This many coolers, each on its own port (1-N) with its own serial (SIMN)")
        ->check(CLI::Range(1, MaxCoolers));
    app.add_option("--faulty", simulation.faulty,
                   "The cooler the fault options apply to (1: the first)")
        ->check(CLI::Range(1, MaxCoolers));
    app.add_option("--reset-after", simulation.resetAfter,
                   "Each cooler resets (goes off the bus and comes back) this many seconds after "
                   "an upload ends")
        ->check(CLI::Range(0.0, 3600.0));
    app.add_option("--installs", simulation.installs,
                   "The version a whole upload installs at the reset (M.N)");
    app.add_flag("--install-fails", simulation.installFails,
                 "The faulty cooler comes back from its reset with the version it had");
    app.prefix_command();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // Help is no error; every mistake of the command line ends as the tool's own do.
        return app.exit(error) == 0 ? OrvikFlash::kExitDone : OrvikFlash::kExitUsage;
    }
    if (const std::string refusal = FaultyRefusal(simulation); !refusal.empty()) {
        std::cerr << "orvikflash-sim: " << refusal << '\n';
        return OrvikFlash::kExitUsage;
    }

    OrvikSim::SimHidBackend bus;
    bus.SetLogging(false);
    bus.SetRealSleep(!simulation.fast);
    const OrvikSim::ScopedBackend installed(bus);
    std::shared_ptr<OrvikSim::RecordedCooler> recorded;
    std::vector<PluggedCooler> plugged;
    if (!simulation.replay.empty()) {
        if (!AddReplay(bus, simulation.replay, recorded)) {
            return OrvikFlash::kExitUsage;
        }
    } else if (!simulation.noCooler) {
        for (int number = 1; number <= simulation.coolers; ++number) {
            plugged.push_back(AddCooler(bus, simulation, number));
        }
    }

    std::atomic<bool> interrupted{false};
    int code = 0;
    {
        std::optional<Resetter> resetter;
        if (simulation.resetAfter) {
            resetter.emplace(
                bus, std::move(plugged),
                std::chrono::milliseconds(static_cast<long long>(*simulation.resetAfter * 1000)));
        }
        code = OrvikFlash::RunOrvikFlash(ToolArguments(app), std::cout, std::cerr,
                                         OrvikFlash::ContextFromHost(interrupted));
    }
    // Whatever the outcome, the tool closes the cooler before it returns. A real cooler is
    // closed by the process's end anyway; the simulation is where a forgotten one shows.
    if (const int open = bus.OpenHandles(); open != 0) {
        std::cout.flush();
        std::cerr << "orvikflash-sim: the tool returned with " << open
                  << " handle(s) of the cooler open\n";
        // Whatever holds them outlives this bus and would close them on its remains at exit.
        std::_Exit(OrvikFlash::kExitInternal);
    }
    if (recorded) {
        code = ReplayVerdict(*recorded, code);
    }
    return code;
}
