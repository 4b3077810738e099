// How long one device check keeps the window's thread, whatever the cooler does: the time from
// the cooler's arrival (the window's device notification) until the window answers again (the
// logic returns to its message loop), and until the check's result shows. Windows marks a
// window that does not answer for 5 s "Not Responding"; the target is 2.5 s at most.
#include <dialog/DialogLogic.h>
#include <dialog/TaskQueue.h>
#include <sim/SimCooler.h>
#include <sim/SimHid.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kTargetSeconds = 2.5;
constexpr char kCoolerPath[] = R"(\\?\HID#VID_1044&PID_7A4D#sim)";

struct Case {
    const char* name;
    std::function<void(OrvikSim::SimHidBackend&, OrvikSim::SimCooler&)> fault;
};

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One arrival, after the window has shown or before (the cooler present at the start): the
// window's thread held, and the time until the check's result showed.
void Measure(const Case& entry, bool atStart) {
    OrvikSim::SimHidBackend bus;
    const OrvikSim::ScopedBackend installed(bus);
    bus.SetLogging(false);
    bus.SetRealSleep(true);
    Dialog::TaskQueue tasks({});
    Dialog::Window window;
    window.post = [&tasks](std::function<void()> task) { tasks.Post(std::move(task)); };
    bool beginEnabled = false;
    window.render = [&beginEnabled](const Dialog::View& view) { beginEnabled = view.beginEnabled; };
    Dialog::DialogLogic logic(window, std::filesystem::temp_directory_path() / "ITEPKG03.PKG");
    if (!atStart) {
        logic.OnInitialised();
    }
    // F1.5: the check asks for the version as a number and as text.
    const std::shared_ptr<OrvikSim::SimCooler> cooler = OrvikSim::AddCooler(bus);
    cooler->SetVersion(1, 5);
    entry.fault(bus, *cooler);
    const Clock::time_point arrival = Clock::now();
    if (atStart) {
        logic.OnInitialised();
    } else {
        logic.OnDeviceChange(kCoolerPath);
    }
    const double held = SecondsSince(arrival);
    // The result shows once the posted end of the check has run, or at once when it came back.
    while (!beginEnabled && SecondsSince(arrival) < 30.0) {
        tasks.WaitForTask(10ms);
        tasks.RunPending();
    }
    const double shown = SecondsSince(arrival);
    std::printf("%-10s %-34s window held %6.3f s (%.2f of the %.1f s target), result shown after "
                "%6.3f s%s\n",
                atStart ? "start-up" : "arrival", entry.name, held, held / kTargetSeconds,
                kTargetSeconds, shown, beginEnabled ? "" : " (Begin never enabled)");
}

} // namespace

int main() {
    const Case cases[] = {
        {"answering cooler", [](OrvikSim::SimHidBackend&, OrvikSim::SimCooler&) {}},
        {"silent cooler (answers nothing)",
         [](OrvikSim::SimHidBackend&, OrvikSim::SimCooler& cooler) { cooler.SetSilent(true); }},
        {"first report stalled 6 s", [](OrvikSim::SimHidBackend& bus,
                                        OrvikSim::SimCooler&) { bus.Device(0).StallWrite(1, 6s); }},
        {"second report stalled 6 s",
         [](OrvikSim::SimHidBackend& bus, OrvikSim::SimCooler&) {
             bus.Device(0).StallWrite(2, 6s);
         }},
        {"replies 900 ms late", [](OrvikSim::SimHidBackend&,
                                   OrvikSim::SimCooler& cooler) { cooler.DelayReplies(2, 900ms); }},
        {"replies 1.5 s late (past the wait)",
         [](OrvikSim::SimHidBackend&, OrvikSim::SimCooler& cooler) {
             cooler.DelayReplies(2, 1500ms);
         }},
    };
    for (const bool atStart : {false, true}) {
        for (const Case& entry : cases) {
            Measure(entry, atStart);
        }
    }
    return 0;
}
