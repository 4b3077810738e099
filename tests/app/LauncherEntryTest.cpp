// The upload's progress as docks read it: the dialog's com.canonical.Unity.LauncherEntry
// signals, heard on a private session bus (dbus-run-session) through sd-bus.
#include "AppTestSupport.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace apptest {
namespace {

// A dock finds the button to draw on by the desktop file named here, so each update has to carry
// exactly this URI.
constexpr char kAppUri[] = "application://io.github.orvikflasher.OrvikFlasher.desktop";

// The start values remain for properties a signal does not carry. As -1 lies outside 0 to 1, a
// visible update without progress fails the range check if it comes first and the order check if
// it comes later.
struct Update {
    std::string uri;
    double progress = -1.0;
    bool visible = false;
    bool urgent = false;
};

struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct SlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};

// One property of the signal's a{sv}: the variant's double or boolean.
void ReadProperty(sd_bus_message* message, Update& update) {
    const char* key = nullptr;
    const char* contents = nullptr;
    char type = 0;
    sd_bus_message_read(message, "s", &key);
    // Entering a variant requires the signature of its contents, so that is peeked first. For a
    // progress of 0.5 the type is 'v' and the contents are "d", which then selects the branch
    // below.
    sd_bus_message_peek_type(message, &type, &contents);
    sd_bus_message_enter_container(message, 'v', contents);
    const std::string name = key != nullptr ? key : "";
    if (std::string(contents) == "d") {
        double value = 0;
        sd_bus_message_read(message, "d", &value);
        if (name == "progress")
            update.progress = value;
    } else if (std::string(contents) == "b") {
        // sd-bus writes a boolean as a whole int; a C++ bool here would be too small for it.
        int value = 0;
        sd_bus_message_read(message, "b", &value);
        if (name == "progress-visible")
            update.visible = value != 0;
        if (name == "urgent")
            update.urgent = value != 0;
    } else {
        // Other types have to be skipped, because a container cannot be left while it still has
        // unread contents.
        sd_bus_message_skip(message, contents);
    }
    sd_bus_message_exit_container(message);
}

// Called from within sd_bus_process, hence on the test's own thread, so the vector behind `data`
// needs no lock. Returning 0 lets other handlers see the message as well.
int OnUpdate(sd_bus_message* message, void* data, sd_bus_error*) {
    Update update;
    const char* uri = nullptr;
    sd_bus_message_read(message, "s", &uri);
    update.uri = uri != nullptr ? uri : "";
    if (sd_bus_message_enter_container(message, 'a', "{sv}") > 0) {
        // Entering gives 0 at the end of the array, which ends the loop. Each entry must be left
        // again before the next one can be entered.
        while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
            ReadProperty(message, update);
            sd_bus_message_exit_container(message);
        }
    }
    static_cast<std::vector<Update>*>(data)->push_back(update);
    return 0;
}

class LauncherEntryTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        m_bus.SetRealSleep(true);
        sd_bus* opened = nullptr;
        ASSERT_GE(sd_bus_open_user(&opened), 0) << "run through dbus-run-session";
        m_listener.reset(opened);
        sd_bus_slot* slot = nullptr;
        // The match is in place before a test shows its dialog, so the first signal is not missed;
        // signals wait in the connection's queue until HearUntil takes them in.
        ASSERT_GE(sd_bus_add_match(m_listener.get(), &slot,
                                   "type='signal',interface='com.canonical.Unity.LauncherEntry',"
                                   "member='Update'",
                                   OnUpdate, &m_updates),
                  0);
        m_match.reset(slot);
    }

    void TearDown() override {
        // The match goes before its connection, and from then on OnUpdate can no longer write to
        // m_updates.
        m_match.reset();
        m_listener.reset();
        AppTest::TearDown();
    }

    // Takes in the signals that arrived, until `done` holds of them; false after 10 s.
    bool HearUntil(const std::function<bool(const std::vector<Update>&)>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done(m_updates)) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            // A positive result means that something was handled, so this empties the queue before
            // `done` is asked again; the last element is then the newest signal received.
            while (sd_bus_process(m_listener.get(), nullptr) > 0) {
            }
            // Runs Qt's event loop between rounds, so that the dialog can go on working and
            // sending.
            QTest::qWait(10);
        }
        return true;
    }

    std::unique_ptr<sd_bus, BusUnref> m_listener;
    std::unique_ptr<sd_bus_slot, SlotUnref> m_match;
    std::vector<Update> m_updates;
};

TEST_F(LauncherEntryTest, TheUploadsProgressRisesOnTheDockAndGoesAtItsEnd) {
    AddCooler(1, 5);
    // 253 * 300 = 75900 bytes, long enough for several progress updates.
    WritePackage(253 * 300);
    ShowDialog();
    ClickBegin();
    ASSERT_TRUE(WaitForJobEnd());
    ASSERT_TRUE(HearUntil([](const std::vector<Update>& heard) {
        return !heard.empty() && !heard.back().visible;
    })) << m_updates.size()
        << " updates heard";

    std::vector<double> shown;
    for (const Update& update : m_updates) {
        EXPECT_EQ(update.uri, kAppUri);
        EXPECT_FALSE(update.urgent);
        if (update.visible)
            shown.push_back(update.progress);
    }
    ASSERT_GE(shown.size(), 2u);
    EXPECT_GE(shown.front(), 0.0);
    EXPECT_LE(shown.back(), 1.0);
    EXPECT_LT(shown.front(), shown.back());
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    // Only the end follows the last progress.
    EXPECT_EQ(m_updates.size(), shown.size() + 1);
}

TEST_F(LauncherEntryTest, AFailedUploadMarksTheButtonUntilTheCoolerIsBack) {
    const auto cooler = AddCooler(1, 5);
    WritePackage(253 * 300);
    // The cooler disappears while the package is still being sent, so the job ends in a failure
    // rather than being refused at the start.
    cooler->VanishAfter(100);
    ShowDialog();
    ClickBegin();
    ASSERT_TRUE(WaitForJobEnd());
    ASSERT_TRUE(HearUntil([](const std::vector<Update>& heard) {
        return !heard.empty() && heard.back().urgent;
    })) << m_updates.size()
        << " updates heard";
    EXPECT_FALSE(m_updates.back().visible);
    EXPECT_EQ(Status(), "Send failed, please reconnect your cooler.");

    // The cooler is back: the failure leaves the banner and the button.
    AddCooler(1, 5);
    const DeviceBroadcastInterface arrival = InterfaceRecord("1044:7A4D");
    // The cooler was put back on the bus first, so the dialog can find it when it is told of the
    // arrival.
    m_dialog->OnDeviceChange(DBT_DEVICEARRIVAL, Data(arrival));
    ASSERT_TRUE(HearUntil(
        [](const std::vector<Update>& heard) { return !heard.empty() && !heard.back().urgent; }));
    // Clearing the mark must not bring the progress bar back.
    EXPECT_FALSE(m_updates.back().visible);
}

} // namespace
} // namespace apptest
