// The program's own parts on the real HID stack: its device watch on the kernel's uevents (no
// udevd runs in the VM) and its dialog, offscreen, checking a virtual cooler.
#include "VmDevices.h"

#include <DeviceNotify.h>
#include <OrvikFlasherDlg.h>
#include <cooler/Cooler.h>

#include <QApplication>

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;

namespace {

// The application is built on the first call and shared by the tests. QApplication keeps referring
// to argc and argv for as long as it lives, so both are static.
QApplication& Application() {
    static int argc = 1;
    static char name[] = "orvik-vm-checks";
    static char* argv[] = {name, nullptr};
    static QApplication application(argc, argv);
    return application;
}

// Runs the event loop until `done` holds or `timeout` has passed; returns `done()`.
bool ProcessEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Asks once more, so a condition that came true in the last round of events still counts.
    return done();
}

struct Notification {
    UINT type;
    QString path;
};

TEST(DeviceWatch, SeesTheCoolerArriveAndLeaveWithACoolerPath) {
    Application();
    NymFirmware::GUID hidClass{};
    NymFirmware::Quillon(false).GetGuid(&hidClass);
    std::vector<Notification> seen;
    DeviceWatch watch(hidClass, [&](UINT type, DWORD_PTR data) {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the watch hands the record's address
        const auto* header = reinterpret_cast<const DeviceBroadcastHeader*>(data);
        // The record may be cast to the interface type, which has the name, only after its header
        // says it is one.
        if (header->deviceType == DBT_DEVTYP_DEVICEINTERFACE) {
            seen.push_back({type, static_cast<const DeviceBroadcastInterface*>(header)->name});
        }
    });
    ASSERT_TRUE(watch.IsWatching());
    const auto saw = [&](UINT type, bool cooler) {
        // `type` and `cooler` are copied because the returned lambda outlives this call; `seen`
        // lives in the test and is taken by reference to see later arrivals.
        return [&seen, type, cooler] {
            return std::any_of(seen.begin(), seen.end(), [&](const Notification& n) {
                return n.type == type && COrvikFlasherDlg::IsCoolerPath(n.path) == cooler;
            });
        };
    };

    auto cooler = vm::StartDevice({});
    // This second product supplies a path that IsCoolerPath must refuse, so both of its answers
    // are checked.
    auto other = vm::StartDevice({"--product", "0x7A99"});
    EXPECT_TRUE(ProcessEventsUntil(saw(DBT_DEVICEARRIVAL, true), 10s));
    EXPECT_TRUE(ProcessEventsUntil(saw(DBT_DEVICEARRIVAL, false), 10s))
        << "another product's path passed the cooler path test";
    cooler->Stop();
    EXPECT_TRUE(ProcessEventsUntil(saw(DBT_DEVICEREMOVECOMPLETE, true), 10s));
    for (const Notification& n : seen) {
        std::printf("vm: notification 0x%04X %s\n", n.type, n.path.toUtf8().constData());
    }
}

TEST(Program, ShowsTheFlashPromptForACoolerAnswering15) {
    Application();
    auto cooler = vm::StartDevice({"--firmware-version", "1.5"});
    NymFirmware::Quillon probe(false);
    ASSERT_TRUE(vm::WaitForDevices(probe, vm::CoolerProduct, 0, 1));
    // The probe lets go of the cooler, which would otherwise be busy when the dialog opens it.
    probe.Destroy();

    COrvikFlasherDlg dialog;
    dialog.show();
    const QString expected = QStringLiteral("Flash firmware F1.5 to F1.6");
    EXPECT_TRUE(ProcessEventsUntil([&] { return dialog.Banner().GetText() == expected; }, 10s))
        << "the banner shows \"" << dialog.Banner().GetText().toStdString() << "\"";
    dialog.hide();
    // `g_device` outlives the dialog, so it is closed here, while the virtual cooler still exists.
    g_device.Destroy();
}

} // namespace
