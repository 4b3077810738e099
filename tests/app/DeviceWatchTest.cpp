// The device check at start-up and on notifications, and which notifications reach it.
#include "AppTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace apptest {
namespace {

TEST_F(AppTest, ACoolerThatMayNotBeOpenedSaysWhyAndKeepsBeginDisabled) {
    // Must exist before the dialog does, or the lines logged by the start-up check would be
    // missed.
    const LogCapture log;
    AddCooler(1, 5);
    m_bus.Device(0).RefuseOpen(EACCES);
    ShowDialog();
    EXPECT_EQ(Status(), "No permission to open the cooler.");
    EXPECT_FALSE(Begin().isEnabled());
    EXPECT_TRUE(Cancel().isEnabled());
    m_dialog->grab().save(QStringLiteral(ORVIK_APP_SHOT_DIR "/app_no_permission.png"));
    // All four parts have to stand in one and the same line, so a single message tells the user
    // the cause and the remedy.
    EXPECT_TRUE(log.Has({"orvik.device", "Permission denied", "70-orvik-cooler.rules", "plugdev"}))
        << log.Lines().join('\n').toStdString();

    // The same record serves both notifications below. It only prompts a check; what the check
    // finds comes from the bus, where RefuseOpen sets the errno that opening fails with, and 0
    // lets it succeed.
    const DeviceBroadcastInterface arrival = InterfaceRecord("1044:7A4D");
    m_bus.Device(0).RefuseOpen(EBUSY);
    m_dialog->OnDeviceChange(DBT_DEVICEARRIVAL, Data(arrival));
    EXPECT_EQ(Status(), "The cooler is in use by another program.");
    EXPECT_FALSE(Begin().isEnabled());
    EXPECT_TRUE(log.Has({"orvik.device", "busy"}));

    m_bus.Device(0).RefuseOpen(0);
    m_dialog->OnDeviceChange(DBT_DEVICEARRIVAL, Data(arrival));
    EXPECT_EQ(Status(), "Flash firmware F1.5 to F1.6");
    EXPECT_TRUE(Begin().isEnabled());
}

TEST_F(AppTest, ABusyOrRefusedCoolerIsLookedAtAgainWithoutAnyEvent) {
    AddCooler(1, 5);
    // Each refusal meets a dialog of its own, so both are first seen by a start-up check.
    for (const int refusal : {EBUSY, EACCES}) {
        SCOPED_TRACE(refusal);
        m_bus.Device(0).RefuseOpen(refusal);
        ShowDialog();
        ASSERT_NE(Status(), "Flash firmware F1.5 to F1.6");
        // The other program lets go, or the udev rule arrives; no notification says so.
        m_bus.Device(0).RefuseOpen(0);
        // Nothing calls OnDeviceChange here, so only a check that the dialog starts by itself can
        // bring the new status within the three seconds.
        EXPECT_TRUE(
            QTest::qWaitFor([this] { return Status() == "Flash firmware F1.5 to F1.6"; }, 3000))
            << Status().toStdString();
        EXPECT_TRUE(Begin().isEnabled());
        // ShowDialog constructs the new dialog before the assignment destroys the old one. Without
        // this reset two dialogs would exist for a moment and look at the same bus.
        m_dialog.reset();
    }
}

// What the device watch makes of udev's actions: a node that changed (its permissions after the
// rule was installed, say) is looked at again like one that arrived.
TEST(DeviceEventTypeTest, AddAndChangeAreArrivalsRemoveIsRemoval) {
    EXPECT_EQ(DeviceEventType("add"), static_cast<UINT>(DBT_DEVICEARRIVAL));
    EXPECT_EQ(DeviceEventType("change"), static_cast<UINT>(DBT_DEVICEARRIVAL));
    EXPECT_EQ(DeviceEventType("remove"), static_cast<UINT>(DBT_DEVICEREMOVECOMPLETE));
    // An action outside the three above, or none at all, gives 0 for no event.
    EXPECT_EQ(DeviceEventType("bind"), 0u);
    EXPECT_EQ(DeviceEventType(nullptr), 0u);
}

TEST_F(AppTest, CoolerArrivalAndRemovalRunTheCheck) {
    ShowDialog();
    ASSERT_EQ(Status(), kNoDevice);
    ASSERT_FALSE(Begin().isEnabled());

    AddCooler(1, 5);
    const DeviceBroadcastInterface arrival = InterfaceRecord("1044:7A4D");
    // FALSE comes back for handled and ignored notifications alike, so the return value does not
    // tell whether a check ran; the status does.
    EXPECT_EQ(m_dialog->OnDeviceChange(DBT_DEVICEARRIVAL, Data(arrival)), FALSE);
    EXPECT_EQ(Status(), "Flash firmware F1.5 to F1.6");
    EXPECT_TRUE(Begin().isEnabled());
    EXPECT_TRUE(Cancel().isEnabled());
    ExpectShowsTheLogicsView();

    // The device leaves the bus before the notification, because the check reads the bus and would
    // otherwise still find the cooler.
    m_bus.Device(0).Unplug();
    EXPECT_EQ(m_dialog->OnDeviceChange(DBT_DEVICEREMOVECOMPLETE, Data(arrival)), FALSE);
    EXPECT_EQ(Status(), kNoDevice);
    EXPECT_FALSE(Begin().isEnabled());
    EXPECT_TRUE(Cancel().isEnabled());
    ExpectShowsTheLogicsView();
}

TEST_F(AppTest, OtherHidDeviceChangesNothingNotEvenARepaint) {
    const auto cooler = AddCooler(1, 5);
    ShowDialog();
    ASSERT_EQ(Status(), "Flash firmware F1.5 to F1.6");
    // A check would now find F1.6 and say so.
    cooler->SetVersion(1, 6);
    OrvikSim::DeviceTraits mouse;
    mouse.vendorId = 0x046D;
    mouse.productId = 0xC52B;
    mouse.usagePage = 1;
    m_bus.AddDevice(mouse);
    // Lets paints and events left over from showing the dialog run out first, so that whatever is
    // recorded or counted afterwards comes from the notifications.
    QTest::qWait(50);
    BannerRecorder recorder(*m_dialog);
    // The start-up check has already taken snapshots, so the count is compared with this value and
    // not with zero.
    const int snapshots = m_bus.Calls(OrvikSim::Op::Snapshot);

    const DeviceBroadcastInterface record = InterfaceRecord("046D:C52B");
    EXPECT_EQ(m_dialog->OnDeviceChange(DBT_DEVICEARRIVAL, Data(record)), FALSE);
    // The mouse is device 1, as the cooler was added first and is device 0.
    m_bus.Device(1).Unplug();
    EXPECT_EQ(m_dialog->OnDeviceChange(DBT_DEVICEREMOVECOMPLETE, Data(record)), FALSE);
    // Gives a check or repaint that was merely queued the time to happen before the test claims
    // there was none.
    QTest::qWait(100);

    EXPECT_EQ(Status(), "Flash firmware F1.5 to F1.6");
    EXPECT_TRUE(Begin().isEnabled());
    EXPECT_EQ(m_bus.Calls(OrvikSim::Op::Snapshot), snapshots);
    EXPECT_TRUE(recorder.Frames().empty());
}

// The same digits appear as text in InterfacePathTest, so the two have to change together.
const NymFirmware::GUID kHidClass{
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

bool InProductTable(unsigned productId) {
    return std::find(std::begin(Cooler::ProductIds), std::end(Cooler::ProductIds), productId) !=
           std::end(Cooler::ProductIds);
}

// The watch makes its path texts from the protocol's table; a product of the table whose text
// went wrong would be opened by the program yet never noticed when plugged in.
TEST(CoolerPathTableTest, AcceptsTheInterfacePathOfExactlyTheTablesProducts) {
    std::vector<std::string> mismatches;
    // Runs through the whole 16-bit range, which catches errors in both directions: a product of
    // the table that is refused and a foreign one that is accepted.
    for (unsigned productId = 0; productId <= 0xFFFF; ++productId) {
        char devpath[80];
        // With four-digit ids the path has 61 characters, so it fits the buffer with its
        // terminator. The format pads and uses capitals: product 0x1F becomes 001F.
        std::snprintf(devpath, sizeof devpath,
                      "/devices/virtual/misc/uhid/0003:%04X:%04X.0001/hidraw/hidraw0",
                      Cooler::VendorId, productId);
        const QString path = MakeInterfacePath(devpath, kHidClass);
        if (COrvikFlasherDlg::IsCoolerPath(path) != InProductTable(productId))
            mismatches.push_back(path.toStdString());
    }
    // Comparing with an empty list, not just a count, makes a failure print the paths that went
    // wrong.
    EXPECT_EQ(mismatches, std::vector<std::string>{});
}

struct DevpathCase {
    const char* name;
    const char* devpath;
    const char* path; // with {GUID} for the class GUID
};

// Only the ids and the node name reach the result. "0005:1044:7a52.0002" with node hidraw1 becomes
// VID_1044&PID_7A52#hidraw1: the ids turn to capitals, and the bus and the instance counter
// disappear. A path without a HID device above the node comes back unchanged.
const DevpathCase kDevpathCases[] = {
    {"UsbCooler",
     "/devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/0003:1044:7A4D.0001/hidraw/hidraw0",
     R"(\\?\HID#VID_1044&PID_7A4D#hidraw0#{GUID})"},
    {"UhidCoolerWithTwoDigitNode", "/devices/virtual/misc/uhid/0003:1044:7A53.000C/hidraw/hidraw11",
     R"(\\?\HID#VID_1044&PID_7A53#hidraw11#{GUID})"},
    {"LowerCaseIdsOnBluetoothBus", "/devices/virtual/misc/uhid/0005:1044:7a52.0002/hidraw/hidraw1",
     R"(\\?\HID#VID_1044&PID_7A52#hidraw1#{GUID})"},
    {"OtherUsbDevice", "/devices/pci0000:00/usb1/1-2/1-2:1.1/0003:046D:C52B.0003/hidraw/hidraw3",
     R"(\\?\HID#VID_046D&PID_C52B#hidraw3#{GUID})"},
    {"InstanceCounterPastFourDigits",
     "/devices/virtual/misc/uhid/0003:1044:7A4D.10000/hidraw/hidraw0",
     R"(\\?\HID#VID_1044&PID_7A4D#hidraw0#{GUID})"},
    {"NoParentHidDevice", "/devices/virtual/hidraw/hidraw5", "/devices/virtual/hidraw/hidraw5"},
};

// Googletest finds this overload through the argument's namespace and prints the case's name in
// place of the struct's raw bytes.
void PrintTo(const DevpathCase& c, std::ostream* out) {
    *out << c.name;
}

class InterfacePathTest : public ::testing::TestWithParam<DevpathCase> {};

TEST_P(InterfacePathTest, NamesVendorAndProductOfTheParentHidDevice) {
    QString expected = QString::fromLatin1(GetParam().path);
    // An expected path without the marker, as in NoParentHidDevice, passes through this unchanged.
    expected.replace("{GUID}", "{4D1E55B2-F16F-11CF-88CB-001111000030}");
    EXPECT_EQ(MakeInterfacePath(GetParam().devpath, kHidClass), expected);
}

// The case names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Devpaths, InterfacePathTest, ::testing::ValuesIn(kDevpathCases),
                         [](const auto& param) { return std::string(param.param.name); });

enum class Record { None, Interface };

struct IgnoredCase {
    const char* name;
    UINT eventType;
    Record record;
    std::uint32_t deviceType;
};

// Each case breaks just one condition for a check: the data is null, the event is neither arrival
// nor removal, or the record is not of the interface type. Where the record is None, the device
// type goes unused.
const IgnoredCase kIgnoredCases[] = {
    {"ArrivalWithoutData", DBT_DEVICEARRIVAL, Record::None, 0},
    {"RemovalWithoutData", DBT_DEVICEREMOVECOMPLETE, Record::None, 0},
    {"DevNodesChanged", DBT_DEVNODES_CHANGED, Record::Interface, DBT_DEVTYP_DEVICEINTERFACE},
    {"QueryRemove", 0x8001, Record::Interface, DBT_DEVTYP_DEVICEINTERFACE},
    {"RemovePending", 0x8003, Record::Interface, DBT_DEVTYP_DEVICEINTERFACE},
    {"VolumeArrival", DBT_DEVICEARRIVAL, Record::Interface, DBT_DEVTYP_VOLUME},
    {"PortRemoval", DBT_DEVICEREMOVECOMPLETE, Record::Interface, DBT_DEVTYP_PORT},
    {"OemArrival", DBT_DEVICEARRIVAL, Record::Interface, DBT_DEVTYP_OEM},
    {"HandleArrival", DBT_DEVICEARRIVAL, Record::Interface, DBT_DEVTYP_HANDLE},
};

void PrintTo(const IgnoredCase& c, std::ostream* out) {
    *out << c.name << " (event 0x" << std::hex << c.eventType << std::dec << ")";
}

// AppTest already brings the googletest fixture, so only the parameter interface is added to it.
class IgnoredNotificationTest : public AppTest,
                                public ::testing::WithParamInterface<IgnoredCase> {};

TEST_P(IgnoredNotificationTest, ReturnsFalseAndChecksNothing) {
    const IgnoredCase& c = GetParam();
    ShowDialog();
    ASSERT_EQ(Status(), kNoDevice);
    AddCooler(1, 5);
    // Counted after the cooler is on the bus and just before the notification, so any increase is
    // the notification's doing.
    const int snapshots = m_bus.Calls(OrvikSim::Op::Snapshot);
    // Even a record of another type carries a cooler's path, so reading it as an interface
    // would run the check.
    const DeviceBroadcastInterface record = InterfaceRecord("1044:7A4D", c.deviceType);

    const DWORD_PTR data = c.record == Record::None ? 0 : Data(record);
    EXPECT_EQ(m_dialog->OnDeviceChange(c.eventType, data), FALSE);

    // With a cooler present, a check would have replaced this text and enabled "Begin".
    EXPECT_EQ(Status(), kNoDevice);
    EXPECT_FALSE(Begin().isEnabled());
    EXPECT_EQ(m_bus.Calls(OrvikSim::Op::Snapshot), snapshots);
}

INSTANTIATE_TEST_SUITE_P(Notifications, IgnoredNotificationTest, ::testing::ValuesIn(kIgnoredCases),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace apptest
