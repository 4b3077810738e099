// orvikflash on the simulated HID bus with a simulated cooler, to try the tool and see its
// output without the hardware. A development tool: never installed, and the shipped orvikflash
// has no simulated bus in it.
//
// Usage: orvikflash-sim [simulation options] [--] orvikflash's arguments
#include <OrvikFlashTool.h>
#include <sim/SimCooler.h>
#include <sim/SimHid.h>

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace {

struct Simulation {
    std::string firmware = "1.5";
    std::uint64_t freeSpace = 1ull << 30;
    unsigned productId = 0x7A4D;
    int refuseOpen = 0;
    int vanishAfter = 0;
    bool noCooler = false;
    bool fast = false;
};

void AddCooler(OrvikSim::SimHidBackend& bus, const Simulation& simulation) {
    OrvikSim::CoolerConfig config;
    unsigned major = 0;
    unsigned minor = 0;
    if (std::sscanf(simulation.firmware.c_str(), "%u.%u", &major, &minor) == 2) {
        config.major = static_cast<std::uint8_t>(major);
        config.minor = static_cast<std::uint8_t>(minor);
    }
    const auto cooler =
        OrvikSim::AddCooler(bus, static_cast<std::uint16_t>(simulation.productId), config);
    cooler->SetFreeStorage(simulation.freeSpace);
    cooler->VanishAfter(simulation.vanishAfter);
    bus.Device(0).RefuseOpen(simulation.refuseOpen);
}

} // namespace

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
    app.add_flag("--no-cooler", simulation.noCooler, "No cooler on the bus");
    app.add_flag("--fast", simulation.fast, "Skip the upload's pauses");
    app.prefix_command();
    CLI11_PARSE(app, argc, argv);

    OrvikSim::SimHidBackend bus;
    bus.SetLogging(false);
    bus.SetRealSleep(!simulation.fast);
    const OrvikSim::ScopedBackend installed(bus);
    if (!simulation.noCooler) {
        AddCooler(bus, simulation);
    }

    std::atomic<bool> interrupted{false};
    const int code = OrvikFlash::RunOrvikFlash(app.remaining(), std::cout, std::cerr,
                                               OrvikFlash::ContextFromHost(interrupted));
    // Whatever the outcome, the tool closes the cooler before it returns. A real cooler is
    // closed by the process's end anyway; the simulation is where a forgotten one shows.
    if (const int open = bus.OpenHandles(); open != 0) {
        std::cout.flush();
        std::cerr << "orvikflash-sim: the tool returned with " << open
                  << " handle(s) of the cooler open\n";
        // Whatever holds them outlives this bus and would close them on its remains at exit.
        std::_Exit(OrvikFlash::kExitInternal);
    }
    return code;
}
