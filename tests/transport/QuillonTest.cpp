// The Quillon transport on the simulated HID bus: enumeration, ownership of handles, and the
// exact reports, pauses and failure paths of every I/O operation.
#include <quillon/Quillon.h>
#include <sim/PassThroughBackend.h>
#include <sim/SimHid.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace OrvikSim {
// Readable failure output for event sequences.
void PrintTo(const Event& event, std::ostream* out) {
    // The array is indexed by the numeric value of event.kind, so its order has to follow the
    // enumerators of Event::Kind. A kind added to the enumeration needs its name here too, or the
    // lookup reads past the end.
    static const char* const kinds[] = {"Write", "Read", "SetFeature", "GetFeature", "Sleep"};
    *out << kinds[static_cast<int>(event.kind)];
    // A sleep belongs to no device and carries no bytes, so it prints as "Sleep 30ms" and skips
    // the position and the byte dump below.
    if (event.kind == Event::Kind::Sleep) {
        *out << ' ' << event.milliseconds << "ms";
        return;
    }
    *out << "@" << event.position << " [" << event.bytes.size() << "]";
    // Twelve bytes are enough to show a command and its address; the size in brackets still gives
    // the full length, so a 256-byte frame prints as "[256]" and its first twelve bytes. The cast
    // to int makes the stream print a number instead of a character, and std::dec is restored
    // after each byte so that a following error code comes out in decimal.
    for (std::size_t i = 0; i < event.bytes.size() && i < 12; ++i) {
        *out << ' ' << std::hex << static_cast<int>(event.bytes[i]) << std::dec;
    }
    if (event.error != 0) {
        *out << " error " << event.error;
    }
}
} // namespace OrvikSim

namespace {

using NymFirmware::Quillon;
using OrvikSim::DeviceTraits;
using OrvikSim::Event;
using OrvikSim::Op;
using OrvikSim::ScopedBackend;
using OrvikSim::SimHidBackend;
using Bytes = std::vector<std::uint8_t>;

// These two match the IDs that DeviceTraits has by default, which is why Cooler() need not set
// them. They are wider than the 16-bit IDs of a device, as are the arguments of Initialize, so the
// match cases can also pass values above 16 bits.
constexpr unsigned VendorId = 0x1044;
constexpr unsigned ProductId = 0x7A4D;

// The codes the transport and the bus fail with by themselves, in the platform's terms.
constexpr int InvalidArgument = OrvikSim::PlatformError(EINVAL);
// I/O on a slot whose handle is null fails with this code, and so does closing such a slot, as in
// bypass mode or after a failed duplicate.
constexpr int BadHandle = OrvikSim::PlatformError(EBADF);
// The answer of an operation on a device that is gone. The blocking read is the exception: it
// fails with OrvikSim::UnpluggedReadError().
constexpr int Unplugged = OrvikSim::PlatformError(ENODEV);

// WriteOf and the builders after it make the events a test expects, to be compared as a whole with
// bus.Events(). The position is the device's place in the enumeration. Error and milliseconds keep
// their defaults, so an event built this way stands for a call that succeeded.
Event WriteOf(Bytes bytes, int position = 0) {
    return {Event::Kind::Write, position, std::move(bytes)};
}
Event ReadOf(Bytes bytes, int position = 0) {
    return {Event::Kind::Read, position, std::move(bytes)};
}
Event SetFeatureOf(Bytes bytes, int position = 0) {
    return {Event::Kind::SetFeature, position, std::move(bytes)};
}
Event GetFeatureOf(Bytes bytes, int position = 0) {
    return {Event::Kind::GetFeature, position, std::move(bytes)};
}
// Position -1 marks an event that concerns the whole transport and not one device.
Event Pause(unsigned milliseconds) {
    return {Event::Kind::Sleep, -1, {}, milliseconds};
}
// Takes its event by value, so it can wrap a builder: Failed(WriteOf({0x99}), EPIPE) is the same
// write, logged with the error it returned.
Event Failed(Event event, int error) {
    event.error = error;
    return event;
}

// Nine bytes: a zero report ID, command, subcommand, the address in three bytes with the highest
// first, and three zeros. Bits 24 to 31 of the address are lost in the shifts and casts:
// 0x01000040 is sent as 00 00 40.
Bytes FeatureReport(std::uint8_t command, std::uint8_t subCommand, std::uint32_t address) {
    return {0x00,
            command,
            subCommand,
            static_cast<std::uint8_t>(address >> 16),
            static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(address),
            0x00,
            0x00,
            0x00};
}

// 64 data bytes that tell pages apart: page p holds p*64+0 ... p*64+63, wrapped to a byte.
Bytes PageData(int page) {
    // The start value is cut to a byte: page 3 starts at 192 and ends at 255, and page 4 starts at
    // 0 again. Neighbouring pages therefore differ, while pages four apart hold the same bytes.
    Bytes data(64);
    std::iota(data.begin(), data.end(), static_cast<std::uint8_t>(page * 64));
    return data;
}

// On the wire a page is 65 bytes: the zero report ID, then the 64 data bytes. Both page writes and
// page reads use this form.
Bytes PageReport(const Bytes& data) {
    Bytes report{0x00};
    report.insert(report.end(), data.begin(), data.end());
    return report;
}

// Vendor and product are left at the defaults of DeviceTraits, which the tests rely on to match
// VendorId and ProductId. Only the properties that vary between tests are parameters.
DeviceTraits Cooler(std::uint16_t inputLength = 256, std::uint16_t usagePage = 0) {
    DeviceTraits traits;
    traits.usagePage = usagePage;
    traits.inputReportLength = inputLength;
    return traits;
}

// Base of the fixtures here: each test gets a fresh simulated bus, installed as the backend for as
// long as the fixture lives. Call counts and events therefore start from nothing in each test, and
// exact counts can be expected.
class QuillonTest : public ::testing::Test {
protected:
    // Nothing a test opened may stay open once its transport objects are gone.
    void TearDown() override {
        // This runs after the test body has returned, when the Quillon objects local to it are
        // already destroyed. A handle still open at this point was leaked by a destructor, a copy
        // or a failed probe.
        EXPECT_EQ(bus.OpenHandles(), 0);
        EXPECT_EQ(bus.OpenSnapshots(), 0);
    }

    // The input report length doubles as a label: the cooler added at position i gets 100 + i, and
    // OpenedPositions subtracts the 100 again. Tests that use OpenedPositions need their devices
    // numbered this way.
    void AddCoolers(int count) {
        for (int i = 0; i < count; ++i) {
            bus.AddDevice(Cooler(static_cast<std::uint16_t>(100 + i)));
        }
    }

    // The enumeration positions behind the opened devices, learnt from their input lengths.
    static std::vector<int> OpenedPositions(const Quillon& quillon) {
        // Reads the label back from each opened device: an input length of 104 means the device
        // added at position 4. On the way it checks that m_Devices and m_DeviceHandles agree on
        // each handle. The checks are EXPECT and not ASSERT, because ASSERT can only be used in a
        // function that returns void.
        std::vector<int> positions;
        for (int i = 0; i < quillon.m_DeviceCount; ++i) {
            EXPECT_NE(quillon.m_DeviceHandles[i], nullptr);
            EXPECT_EQ(quillon.m_Devices[i].Handle, quillon.m_DeviceHandles[i]);
            positions.push_back(quillon.m_Devices[i].InputReportLength - 100);
        }
        return positions;
    }

    // The declaration order matters: scope refers to bus, so bus has to be constructed before it
    // and destroyed after it.
    SimHidBackend bus;
    ScopedBackend scope{bus};
};

// ---------------------------------------------------------------------------------------------
// Enumeration

TEST_F(QuillonTest, EmptyBusOpensNothing) {
    // The walk takes one snapshot for each position it probes. On an empty bus the probe of
    // position 0 already meets the end of the list, hence one snapshot and no open.
    Quillon quillon;
    EXPECT_EQ(quillon.Initialize(VendorId, ProductId, 0), 0);
    EXPECT_EQ(quillon.GetDeviceCount(), 0);
    EXPECT_EQ(quillon.GetHandle(0), nullptr);
    EXPECT_EQ(bus.Calls(Op::Snapshot), 1);
    EXPECT_EQ(bus.Calls(Op::Open), 0);
}

// One bus, one set of arguments for Initialize, and what has to come out of it. `matched` lists
// positions in ascending order, so matched[i] is the device expected in slot i.
// `capabilityQueries` counts the devices whose vendor and product both fit, since the others are
// closed before their capabilities are asked.
struct MatchCase {
    const char* name;
    std::vector<DeviceTraits> devices; // input lengths are set to 100 + position
    unsigned vendorId;
    unsigned productId;
    unsigned usagePage;
    std::vector<int> matched;
    int capabilityQueries;
};

// Sets the three properties Initialize selects by; the report lengths keep their defaults unless
// the test overwrites them.
DeviceTraits With(std::uint16_t vendorId, std::uint16_t productId, std::uint16_t usagePage) {
    DeviceTraits traits;
    traits.vendorId = vendorId;
    traits.productId = productId;
    traits.usagePage = usagePage;
    return traits;
}

// GoogleTest finds this overload through the argument's namespace and uses it to describe the
// parameter. Without it, the struct would be printed as raw bytes.
void PrintTo(const MatchCase& c, std::ostream* out) {
    *out << c.name << " (matches " << c.matched.size() << " of " << c.devices.size() << ")";
}

class MatchTest : public QuillonTest, public ::testing::WithParamInterface<MatchCase> {};

// Builds the bus from the case, runs one Initialize and then checks both sides: the slots of the
// transport and the calls the bus has counted.
TEST_P(MatchTest, OpensExactlyTheMatchingDevicesInEnumerationOrder) {
    const MatchCase& test = GetParam();
    for (std::size_t i = 0; i < test.devices.size(); ++i) {
        // The parameter is shared and const, so the labels go into a copy. Input and output
        // lengths get different bases, 100 and 200, so that a mix-up of the two fields would show.
        DeviceTraits traits = test.devices[i];
        traits.inputReportLength = static_cast<std::uint16_t>(100 + i);
        traits.outputReportLength = static_cast<std::uint16_t>(200 + i);
        bus.AddDevice(traits);
    }
    Quillon quillon;
    const int count = quillon.Initialize(test.vendorId, test.productId, test.usagePage);

    // This has to be an ASSERT: the loop below indexes test.matched with i < count, and a count
    // that is too high would read past its end.
    ASSERT_EQ(count, static_cast<int>(test.matched.size()));
    EXPECT_EQ(quillon.GetDeviceCount(), count);
    EXPECT_EQ(OpenedPositions(quillon), test.matched);
    for (int i = 0; i < count; ++i) {
        // In MixedBus the matched positions are 1 and 4, so the slots 0 and 1 have to show output
        // lengths 201 and 204.
        EXPECT_EQ(quillon.m_Devices[i].OutputReportLength, 200 + test.matched[i]);
        EXPECT_EQ(quillon.GetHandle(i), quillon.m_DeviceHandles[i]);
    }
    EXPECT_EQ(quillon.m_VendorId, test.vendorId);
    EXPECT_EQ(quillon.m_ProductId, test.productId);
    // Every present device is opened and examined; the ones that do not match are closed.
    EXPECT_EQ(bus.Calls(Op::Open), static_cast<int>(test.devices.size()));
    // Capabilities carry the usage page and are asked only where the IDs fit; a device with
    // another vendor or product must not add to this count.
    EXPECT_EQ(bus.Calls(Op::Capabilities), test.capabilityQueries);
    EXPECT_EQ(bus.OpenHandles(), count);
    EXPECT_EQ(bus.Calls(Op::Close), static_cast<int>(test.devices.size()) - count);
    // A device is held only once it matched: the others are examined without a hold.
    for (int position = 0; position < static_cast<int>(test.devices.size()); ++position) {
        // Checked for each position on the bus, so a hold taken on a device that did not match is
        // found as well as a hold missing on one that did.
        const bool matched =
            std::find(test.matched.begin(), test.matched.end(), position) != test.matched.end();
        EXPECT_EQ(bus.Device(position).Holds(), matched ? 1 : 0) << "position " << position;
    }
}

// The IDs above 16 bits are chosen so that their low 16 bits would fit: 0x11044 cut to 16 bits is
// 0x1044. They fail if Initialize narrows its arguments before comparing. In MixedBus, positions
// 1, 2 and 4 have the right IDs, which gives three capability queries; position 2 is then dropped
// for its usage page, leaving {1, 4} open and three of the five devices closed.
const MatchCase matchCases[] = {
    {"TwoCoolersLowerPositionFirst", {Cooler(), Cooler()}, VendorId, ProductId, 0, {0, 1}, 2},
    {"OtherUsagePageOpenedExaminedClosed",
     {With(0x1044, 0x7A4D, 0xFF00)},
     VendorId,
     ProductId,
     0,
     {},
     1},
    {"OtherVendorAskedNoCapabilities", {With(0x1045, 0x7A4D, 0)}, VendorId, ProductId, 0, {}, 0},
    {"OtherProductAskedNoCapabilities", {With(0x1044, 0x7A52, 0)}, VendorId, ProductId, 0, {}, 0},
    {"VendorAbove16BitsNeverMatches", {Cooler()}, 0x11044, ProductId, 0, {}, 0},
    {"ProductAbove16BitsNeverMatches", {Cooler()}, VendorId, 0x17A4D, 0, {}, 0},
    {"UsagePageAbove16BitsNeverMatches", {Cooler()}, VendorId, ProductId, 0x10000, {}, 1},
    {"VendorPageMatchesWhenAsked",
     {Cooler(), With(0x1044, 0x7A4D, 0xFF00)},
     VendorId,
     ProductId,
     0xFF00,
     {1},
     2},
    {"MixedBus",
     {With(0x046D, 0xC077, 1), Cooler(), With(0x1044, 0x7A4D, 0xFF00), With(0x1044, 0x7A53, 0),
      Cooler()},
     VendorId,
     ProductId,
     0,
     {1, 4},
     3},
};

// The case's name becomes part of the test's name, so it has to be unique within the table and
// made of letters and digits only.
INSTANTIATE_TEST_SUITE_P(Devices, MatchTest, ::testing::ValuesIn(matchCases),
                         [](const auto& testInfo) { return testInfo.param.name; });

// `op` is the step of the probe that fails, and `matched` lists the positions that still have to
// be opened.
struct SkipCase {
    const char* name;
    Op op;
    bool atPosition; // FailAtPosition(op, 1) instead of failing the second call
    std::vector<int> matched;
};

void PrintTo(const SkipCase& c, std::ostream* out) {
    *out << c.name;
}

class SkipTest : public QuillonTest, public ::testing::WithParamInterface<SkipCase> {};

// Three coolers; the probe of position 1 fails in one way. Most failures skip that position,
// a failed interface query ends the walk there.
TEST_P(SkipTest, FailedProbeSkipsOrEndsTheWalk) {
    // Position 1 is the middle one of three, so the result tells a skip from an end: {0, 2} means
    // the walk went on, {0} means it stopped.
    const SkipCase& test = GetParam();
    AddCoolers(3);
    if (test.atPosition) {
        bus.FailAtPosition(test.op, 1, EIO);
    } else {
        // Snapshot, open, attributes and capabilities happen once for each of these coolers, in
        // walk order, so the second call belongs to position 1.
        bus.FailNth(test.op, 2, EIO);
    }
    Quillon quillon;
    EXPECT_EQ(quillon.Initialize(VendorId, ProductId, 0), static_cast<int>(test.matched.size()));
    EXPECT_EQ(OpenedPositions(quillon), test.matched);
    // For a failure after the open, such as attributes or capabilities, this is the check that the
    // skipped device was closed again: it was opened, but it must not be counted here.
    EXPECT_EQ(bus.OpenHandles(), static_cast<int>(test.matched.size()));
    EXPECT_EQ(bus.OpenSnapshots(), 0);
}

// A failed interface query looks to the walk like the end of the list, so position 2 is not
// reached although a cooler sits there.
const SkipCase skipCases[] = {
    {"SnapshotSkips", Op::Snapshot, false, {0, 2}},
    {"DetailSkips", Op::InterfacePath, true, {0, 2}},
    {"OpenSkips", Op::Open, false, {0, 2}},
    {"AttributesSkipAndClose", Op::Attributes, false, {0, 2}},
    {"CapabilitiesSkipAndClose", Op::Capabilities, false, {0, 2}},
    {"InterfaceQueryEndsTheList", Op::InterfaceAt, true, {0}},
};

INSTANTIATE_TEST_SUITE_P(Positions, SkipTest, ::testing::ValuesIn(skipCases),
                         [](const auto& testInfo) { return testInfo.param.name; });

// Which device of the wanted IDs Initialize left out, and why: the error of its open, or of its
// hold when another program holds it. Devices of other IDs or of another usage page are never
// held, so another program's hold on them is no reason.
struct LeftOutCase {
    // `refusedOpenAt` and `heldAt` set up the bus, and the fields after them are the expected
    // results. `opened` is what Initialize returns, which can be above zero even when a failure is
    // reported.
    const char* name;
    std::vector<DeviceTraits> devices;
    int refusedOpenAt; // the position whose opens fail with EACCES; -1 for none
    int heldAt;        // the position another program holds; -1 for none
    int opened;
    int failure;         // LastOpenFailure
    int failurePosition; // the device LastOpenFailurePath names; -1: empty
};

void PrintTo(const LeftOutCase& c, std::ostream* out) {
    *out << c.name;
}

class LeftOutTest : public QuillonTest, public ::testing::WithParamInterface<LeftOutCase> {};

// Sets one obstacle on the bus, initializes, and compares the failure code and path that the
// static accessors give afterwards.
TEST_P(LeftOutTest, LastOpenFailureTellsWhyAWantedDeviceWasLeftOut) {
    const LeftOutCase& test = GetParam();
    for (const DeviceTraits& traits : test.devices) {
        bus.AddDevice(traits);
    }
    // The two refusals act at different steps: RefuseOpen stops the device at its open, while
    // RefuseHold lets it be opened and examined and fails only when the transport asks to hold it.
    if (test.refusedOpenAt >= 0) {
        bus.Device(test.refusedOpenAt).RefuseOpen(EACCES);
    }
    if (test.heldAt >= 0) {
        bus.Device(test.heldAt).RefuseHold(EBUSY);
    }
    Quillon quillon;
    EXPECT_EQ(quillon.Initialize(VendorId, ProductId, 0), test.opened);
    EXPECT_EQ(Quillon::LastOpenFailure(), test.failure);
    // With no failure expected the path has to be empty, so position -1 turns into an empty
    // string.
    const std::string path =
        test.failurePosition >= 0 ? bus.Device(test.failurePosition).Path() : std::string();
    EXPECT_EQ(std::string(Quillon::LastOpenFailurePath()), path);
    EXPECT_EQ(bus.OpenHandles(), test.opened) << "a device another program holds is closed";
    // The refused hold must not leave a hold behind on the device.
    if (test.heldAt >= 0) {
        EXPECT_EQ(bus.Device(test.heldAt).Holds(), 0);
    }
}

// A success does not hide a failure: with position 0 refused and position 1 opened, Initialize
// returns 1 and LastOpenFailure still gives EACCES for position 0. The last three rows are the
// counterpart: a refusal on a device of another product or usage page leaves the code at 0 and the
// path empty.
const LeftOutCase leftOutCases[] = {
    {"NothingLeftOut", {Cooler()}, -1, -1, 1, 0, -1},
    {"NotOursToOpen", {Cooler()}, 0, -1, 0, EACCES, 0},
    {"HeldByAnotherProgram", {Cooler()}, -1, 0, 0, EBUSY, 0},
    {"RefusedBesideOneThatOpened", {Cooler(), Cooler()}, 0, -1, 1, EACCES, 0},
    {"HeldBesideOneThatOpened", {Cooler(), Cooler()}, -1, 1, 1, EBUSY, 1},
    {"OtherProductNotOursIsNoReason", {With(0x1044, 0x7A52, 0)}, 0, -1, 0, 0, -1},
    {"OtherProductHeldIsNeverAskedToHold", {With(0x1044, 0x7A52, 0), Cooler()}, -1, 0, 1, 0, -1},
    {"OtherPageHeldIsNeverAskedToHold", {With(0x1044, 0x7A4D, 0xFF00), Cooler()}, -1, 0, 1, 0, -1},
};

INSTANTIATE_TEST_SUITE_P(Devices, LeftOutTest, ::testing::ValuesIn(leftOutCases),
                         [](const auto& testInfo) { return testInfo.param.name; });

// The failure record is kept per thread. A cooler held elsewhere sets it on this thread, and then
// two further Initialize calls that must not disturb it follow: one on another thread and one in
// bypass mode.
TEST_F(QuillonTest, TheDeviceLeftOutIsTheCallingThreadsUntilItsNextInitialize) {
    bus.AddDevice(Cooler()).RefuseHold(EBUSY);
    const std::string held = bus.Device(0).Path();
    Quillon quillon;
    ASSERT_EQ(quillon.Initialize(VendorId, ProductId, 0), 0);

    // On its own thread this Initialize looks for a product that is not on the bus, so nothing
    // wanted was left out and its path is empty. The join comes before the checks below, so the
    // other thread's call is complete when this thread's record is read.
    std::thread([] {
        Quillon other;
        other.Initialize(VendorId, 0x7A52, 0);
        EXPECT_EQ(std::string(Quillon::LastOpenFailurePath()), "");
    }).join();
    // Bypass mode does not enumerate, so it has no result to record: the EBUSY of the earlier call
    // on this thread stays in place, together with its path.
    Quillon bypass(true);
    bypass.Initialize(VendorId, 0x7A52, 0);
    EXPECT_EQ(Quillon::LastOpenFailure(), EBUSY);
    EXPECT_EQ(std::string(Quillon::LastOpenFailurePath()), held);

    // An error of 0 lifts the refusal. The next enumeration on this thread then succeeds and
    // clears both the code and the path.
    bus.Device(0).RefuseHold(0);
    ASSERT_EQ(quillon.Initialize(VendorId, ProductId, 0), 1);
    EXPECT_EQ(Quillon::LastOpenFailure(), 0);
    EXPECT_EQ(std::string(Quillon::LastOpenFailurePath()), "");
}

// A backend that does not implement HidHolder, as none built against the library's first
// header does, is used as before: what opens is kept, and no hold is asked of it.
TEST_F(QuillonTest, ABackendWithoutHoldsKeepsWhatOpens) {
    // Position 1 would refuse a hold, so if the transport asked for one, only one device would be
    // opened. Two opened devices and zero Hold calls together show that it did not ask.
    AddCoolers(2);
    bus.Device(1).RefuseHold(EBUSY);
    OrvikSim::PassThroughBackend withoutHolds(bus);
    NymFirmware::Platform::SetHidBackend(&withoutHolds);
    {
        // The inner block destroys the transport while withoutHolds is still the backend, so its
        // handles are closed through the backend that opened them.
        Quillon quillon;
        EXPECT_EQ(quillon.Initialize(VendorId, ProductId, 0), 2);
        EXPECT_EQ(Quillon::LastOpenFailure(), 0);
    }
    // withoutHolds is local to this test, so the global backend pointer has to leave it before the
    // test returns.
    NymFirmware::Platform::SetHidBackend(&bus);
    EXPECT_EQ(bus.Calls(Op::Hold), 0);
}

// ---------------------------------------------------------------------------------------------
// The texts that name a device

#if defined(_WIN32)
constexpr int TextTooLong = ERROR_INSUFFICIENT_BUFFER;
// The status expected when the backend cannot tell a device's identity, as opposed to a device
// that has no serial, which gives status 0 and an empty text.
constexpr int NoIdentity = ERROR_NOT_SUPPORTED;
#else
// On other platforms the same two conditions are expected as errno values.
constexpr int TextTooLong = ERANGE;
constexpr int NoIdentity = ENOTSUP;
#endif

// Calls GetDeviceText with a buffer full of 'x' and no NUL, so a buffer the call left alone is
// told apart from one it emptied. The buffer has at least one byte even for length 0, which keeps
// the pointer valid, while the call still gets the length as given. strnlen keeps the result
// inside the buffer if no NUL was written.
std::string DeviceText(Quillon& quillon, int index, int kind, int& status, int length = 300) {
    std::vector<char> buffer(static_cast<std::size_t>(std::max(length, 1)), 'x');
    status = quillon.GetDeviceText(index, kind, buffer.data(), length);
    return std::string(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
}

// Two coolers with different ports, only the first with a serial, so a text taken from the wrong
// slot or of the wrong kind would differ from the expected one.
TEST_F(QuillonTest, EachDeviceIsNamedByItsOwnPathPortAndSerial) {
    DeviceTraits first = Cooler();
    first.port = "1-2.3";
    first.serial = "A1B2";
    DeviceTraits second = Cooler();
    second.port = "3-1";
    bus.AddDevice(first);
    bus.AddDevice(second);
    Quillon quillon;
    ASSERT_EQ(quillon.Initialize(VendorId, ProductId, 0), 2);
    struct Case {
        int index;
        int kind;
        std::string text;
    };
    const Case cases[] = {
        {0, Quillon::DevicePathText, bus.Device(0).Path()},
        {0, Quillon::PortText, "1-2.3"},
        {0, Quillon::SerialText, "A1B2"},
        {1, Quillon::DevicePathText, bus.Device(1).Path()},
        {1, Quillon::PortText, "3-1"},
        // A device without a serial string.
        {1, Quillon::SerialText, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + "/" + std::to_string(c.kind));
        // Starts at a value that is not a success, so the 0 expected below has to come from the
        // call.
        int status = -1;
        EXPECT_EQ(DeviceText(quillon, c.index, c.kind, status), c.text);
        EXPECT_EQ(status, 0);
    }
}

// Each row breaks one argument, apart from the last one, which succeeds. The serial has ten
// characters and needs eleven bytes with its NUL: length 10 gives TextTooLong and length 11 is
// just enough.
TEST_F(QuillonTest, ADeviceTextIsRefusedWhereItCannotBeGiven) {
    DeviceTraits traits = Cooler();
    traits.serial = "0123456789";
    bus.AddDevice(traits);
    Quillon quillon;
    ASSERT_EQ(quillon.Initialize(VendorId, ProductId, 0), 1);
    struct Case {
        const char* name;
        int index;
        int kind;
        int length;
        int status;
    };
    const Case cases[] = {
        {"index past the devices", 1, Quillon::SerialText, 64, Quillon::InvalidArgument},
        {"negative index", -1, Quillon::SerialText, 64, Quillon::InvalidArgument},
        {"unknown kind", 0, 3, 64, Quillon::InvalidArgument},
        {"negative kind", 0, -1, 64, Quillon::InvalidArgument},
        {"no room at all", 0, Quillon::SerialText, 0, Quillon::InvalidArgument},
        {"no room for the NUL", 0, Quillon::SerialText, 10, TextTooLong},
        {"room for text and NUL", 0, Quillon::SerialText, 11, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int status = -1;
        const std::string text = DeviceText(quillon, c.index, c.kind, status, c.length);
        EXPECT_EQ(status, c.status);
        // A buffer without room is left alone.
        const std::string left = c.length > 0 ? "" : "x";
        EXPECT_EQ(text, c.status == 0 ? "0123456789" : left);
    }
    char buffer[8];
    EXPECT_EQ(quillon.GetDeviceText(0, Quillon::PortText, nullptr, 8), Quillon::InvalidArgument);
    // The text was available while the cooler was present, so this failure comes from the unplug
    // alone. `buffer` has not been written by the test, which means the empty string expected
    // below has to be stored by the failing call.
    bus.Device(0).Unplug();
    EXPECT_EQ(quillon.GetDeviceText(0, Quillon::PortText, buffer, 8), Unplugged);
    EXPECT_STREQ(buffer, "");
}

// A device that is not opened, busy say, is named by its path.
TEST_F(QuillonTest, ADeviceIsNamedByItsPathWithoutAnOpen) {
    DeviceTraits traits = Cooler();
    traits.port = "2-1.4";
    traits.serial = "B7";
    bus.AddDevice(traits);
    // The cases below keep pointers into this string, so it has to outlive them and stay
    // unchanged.
    const std::string path = bus.Device(0).Path();
    struct Case {
        const char* name;
        const char* path;
        int kind;
        int length;
        int status;
        std::string text;
    };
    // GetPathText accepts the port and the serial only; asking for the path by the path is an
    // invalid argument. The serial "B7" needs three bytes with its NUL, so a length of 2 is too
    // small.
    const Case cases[] = {
        {"port", path.c_str(), Quillon::PortText, 64, 0, "2-1.4"},
        {"serial", path.c_str(), Quillon::SerialText, 64, 0, "B7"},
        {"no room for the NUL", path.c_str(), Quillon::SerialText, 2, TextTooLong, ""},
        {"the path itself is no kind here", path.c_str(), Quillon::DevicePathText, 64,
         Quillon::InvalidArgument, ""},
        {"no such device", "sim:nothing", Quillon::PortText, 64, OrvikSim::PlatformError(ENOENT),
         ""},
        {"empty path", "", Quillon::PortText, 64, Quillon::InvalidArgument, ""},
        {"null path", nullptr, Quillon::PortText, 64, Quillon::InvalidArgument, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The "x" has to be gone after each failing case, also for a null path or an unknown
        // device: as long as there is a buffer with room, a failure empties it.
        char buffer[64] = "x";
        EXPECT_EQ(Quillon::GetPathText(c.path, c.kind, buffer, c.length), c.status);
        EXPECT_EQ(std::string(buffer), c.text);
    }
    EXPECT_EQ(Quillon::GetPathText(path.c_str(), Quillon::PortText, nullptr, 8),
              Quillon::InvalidArgument);
    // No Quillon object is involved in this test, so whatever the lookup may open it has to close
    // itself.
    EXPECT_EQ(bus.OpenHandles(), 0);
}

// A text longer than the bound is cut to it, whatever the backend gives.
TEST_F(QuillonTest, ADeviceTextIsCutAtItsBound) {
    // The serial has 1000 characters and the buffer 2000 bytes, so the buffer is not what limits
    // the text. The cut comes from MaxDeviceTextLength, and it counts as success with status 0.
    DeviceTraits traits = Cooler();
    traits.serial = std::string(1000, 'S');
    bus.AddDevice(traits);
    Quillon quillon;
    ASSERT_EQ(quillon.Initialize(VendorId, ProductId, 0), 1);
    int status = -1;
    EXPECT_EQ(DeviceText(quillon, 0, Quillon::SerialText, status, 2000),
              std::string(Quillon::MaxDeviceTextLength, 'S'));
    EXPECT_EQ(status, 0);
}

// A backend that names no device, as none built against the library's first header does.
TEST_F(QuillonTest, ABackendWithoutIdentityTellsNoDeviceText) {
    // The device opens as usual; what is missing is its identity. The call then gives NoIdentity
    // and an empty text, not the 'x' that the helper put into the buffer.
    AddCoolers(1);
    OrvikSim::PassThroughBackend plain(bus);
    NymFirmware::Platform::SetHidBackend(&plain);
    {
        Quillon quillon;
        ASSERT_EQ(quillon.Initialize(VendorId, ProductId, 0), 1);
        int status = 0;
        EXPECT_EQ(DeviceText(quillon, 0, Quillon::PortText, status), "");
        EXPECT_EQ(status, NoIdentity);
    }
    // `plain` ends with this test, so the bus has to be the backend again before that; the
    // transport above was already closed through `plain` when its block ended.
    NymFirmware::Platform::SetHidBackend(&bus);
}

// Twelve coolers for ten slots. The count of opens shows that the walk stops at the tenth match
// and does not open the other two just to close them.
TEST_F(QuillonTest, KeepsTheFirstTenMatchesAndOpensNoMore) {
    AddCoolers(12);
    Quillon quillon;
    EXPECT_EQ(quillon.Initialize(VendorId, ProductId, 0), 10);
    EXPECT_EQ(OpenedPositions(quillon), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(bus.Calls(Op::Open), 10);
    EXPECT_EQ(bus.OpenHandles(), 10);
    EXPECT_EQ(quillon.Destroy(), 0);
    EXPECT_EQ(bus.OpenHandles(), 0);
}

// The labels were given before the unplug, so {1, 2} names the coolers as they were added,
// although the new snapshot lists them at positions 0 and 1.
TEST_F(QuillonTest, UnpluggedDeviceLeavesEnumerationAndLaterOnesMoveUp) {
    AddCoolers(3);
    bus.Device(0).Unplug();
    Quillon quillon;
    EXPECT_EQ(quillon.Initialize(VendorId, ProductId, 0), 2);
    EXPECT_EQ(OpenedPositions(quillon), (std::vector<int>{1, 2}));
    // Positions 0 and 1 of the new snapshot, then the end of the list at 2.
    EXPECT_EQ(bus.Calls(Op::Snapshot), 3);
}

// Initialize can be called repeatedly on one object. Each call first gives up the earlier handles,
// so the numbers follow the latest enumeration: two closes and two open handles after the second
// call.
TEST_F(QuillonTest, InitializeAgainClosesWhatItHeld) {
    AddCoolers(2);
    Quillon quillon;
    ASSERT_EQ(quillon.Initialize(VendorId, ProductId, 0), 2);
    ASSERT_EQ(quillon.Initialize(VendorId, ProductId, 0), 2);
    EXPECT_EQ(bus.Calls(Op::Close), 2);
    EXPECT_EQ(bus.OpenHandles(), 2);

    bus.Device(1).Unplug();
    EXPECT_EQ(quillon.Initialize(VendorId, ProductId, 0), 1);
    EXPECT_EQ(bus.OpenHandles(), 1);
    // With one device left, slot 1 must not keep the handle from the previous call, since that
    // handle is closed. Both arrays are checked.
    EXPECT_EQ(quillon.GetHandle(1), nullptr);
    EXPECT_EQ(quillon.m_Devices[1].Handle, nullptr);

    // A call that finds nothing still closes what the object held.
    EXPECT_EQ(quillon.Initialize(VendorId, 0x7A52, 0), 0);
    EXPECT_EQ(bus.OpenHandles(), 0);
    EXPECT_EQ(quillon.GetHandle(0), nullptr);
}

TEST_F(QuillonTest, FourArgumentConstructorInitializes) {
    AddCoolers(2);
    Quillon open(VendorId, ProductId, 0, false);
    EXPECT_EQ(open.GetDeviceCount(), 2);
    EXPECT_EQ(open.m_LastReadError, 0u);
    EXPECT_EQ(open.m_VendorId, VendorId);

    // The second object opens both coolers, rejects them for their product and closes them again.
    // The two handles counted below belong to the first object, which is not affected.
    Quillon empty(VendorId, 0x7A53, 0, false);
    EXPECT_EQ(empty.GetDeviceCount(), 0);
    EXPECT_EQ(bus.OpenHandles(), 2);
}

// The GUID is the one of the HID device interface class. No Initialize precedes the call, and the
// zero snapshots at the end show that the answer does not depend on an enumeration.
TEST_F(QuillonTest, GetGuidGivesTheHidClassBeforeInitialize) {
    Quillon quillon;
    NymFirmware::GUID guid{};
    quillon.GetGuid(&guid);
    EXPECT_EQ(guid.Data1, 0x4D1E55B2u);
    EXPECT_EQ(guid.Data2, 0xF16F);
    EXPECT_EQ(guid.Data3, 0x11CF);
    const std::uint8_t tail[8] = {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30};
    EXPECT_EQ(std::memcmp(guid.Data4, tail, sizeof tail), 0);
    EXPECT_EQ(bus.Calls(Op::Snapshot), 0);
}

// ---------------------------------------------------------------------------------------------
// Bypass mode and Destroy

TEST_F(QuillonTest, BypassReportsOneDeviceAndTouchesNothing) {
    // A cooler is present on the bus, so the zero snapshots and opens show that bypass mode leaves
    // the bus alone and not that there was nothing to find. The IDs are stored as given, although
    // no device has them.
    AddCoolers(1);
    Quillon quillon(true);
    EXPECT_EQ(quillon.Initialize(0x1234, 0x5678, 0x9ABC), 1);
    EXPECT_EQ(quillon.GetDeviceCount(), 1);
    EXPECT_EQ(quillon.GetHandle(0), nullptr);
    EXPECT_EQ(quillon.m_VendorId, 0x1234u);
    EXPECT_EQ(quillon.m_ProductId, 0x5678u);
    EXPECT_EQ(bus.Calls(Op::Snapshot), 0);
    EXPECT_EQ(bus.Calls(Op::Open), 0);

    // The slot holds a null handle, so I/O fails with the platform's code for it.
    unsigned char report[4] = {0x99, 1, 2, 3};
    EXPECT_EQ(quillon.WriteByte(0, report, 4, -1), BadHandle);
    int length = 4;
    // The plain read returns a byte count, so its failure shows as 0 and the code goes to
    // m_LastReadError.
    EXPECT_EQ(quillon.ReadByte(0, report, length, -1, false), 0);
    EXPECT_EQ(quillon.m_LastReadError, static_cast<std::uint32_t>(BadHandle));

    // The one slot holds a null handle, and Destroy passes it to the backend's close like any
    // other, which fails. Count and IDs are reset all the same, while the bypass flag and the last
    // read error survive.
    EXPECT_EQ(quillon.Destroy(), BadHandle);
    EXPECT_EQ(bus.Calls(Op::Close), 1);
    EXPECT_EQ(quillon.GetDeviceCount(), 0);
    EXPECT_EQ(quillon.m_VendorId, 0u);
    EXPECT_TRUE(quillon.m_BypassEnumeration);
    EXPECT_EQ(quillon.m_LastReadError, static_cast<std::uint32_t>(BadHandle));
}

// With a device count of zero there is no slot to close, unlike in bypass mode, where the count is
// one.
TEST_F(QuillonTest, DestroyOnEmptyObjectCallsNothing) {
    Quillon quillon;
    EXPECT_EQ(quillon.Destroy(), 0);
    EXPECT_EQ(bus.Calls(Op::Close), 0);
}

// `nth` counts from the moment FailNth is called, not from the start of the test, so the same
// numbers work in each round of the loop below.
struct CloseFailure {
    int nth;
    int error;
};

// Destroy goes through all slots even after a failure and returns the last error it met. With EIO
// on the first close and EINTR on the second, the result is EINTR; the third close succeeds and
// does not reset it to 0.
TEST_F(QuillonTest, DestroyTriesEveryCloseAndReportsTheLastFailure) {
    const struct {
        std::vector<CloseFailure> failures;
        int expected;
    } cases[] = {
        {{}, 0},
        {{{1, EIO}}, EIO},
        {{{2, EINTR}}, EINTR},
        {{{1, EIO}, {2, EINTR}}, EINTR},
        {{{1, EIO}, {3, ENOSPC}}, ENOSPC},
    };
    AddCoolers(3);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.expected);
        Quillon quillon;
        ASSERT_EQ(quillon.Initialize(VendorId, ProductId, 0), 3);
        for (const CloseFailure& failure : test.failures) {
            bus.FailNth(Op::Close, failure.nth, failure.error);
        }
        // The bus adds up its calls over all rounds, so only the difference belongs to this
        // Destroy.
        const int closesBefore = bus.Calls(Op::Close);
        EXPECT_EQ(quillon.Destroy(), test.expected);
        EXPECT_EQ(bus.Calls(Op::Close) - closesBefore, 3);
        // A close that reports an error has still given up the handle in the simulation, so
        // nothing stays open after a failing row either.
        EXPECT_EQ(bus.OpenHandles(), 0);
        EXPECT_EQ(quillon.GetDeviceCount(), 0);
        EXPECT_EQ(quillon.m_ProductId, 0u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(quillon.m_DeviceHandles[i], nullptr);
            EXPECT_EQ(quillon.m_Devices[i].Handle, nullptr);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Copies

TEST_F(QuillonTest, CopyOwnsDuplicatesThatOutliveTheOriginal) {
    // The original lives on the heap so that it can be destroyed before its copy.
    AddCoolers(2);
    auto original = std::make_unique<Quillon>();
    ASSERT_EQ(original->Initialize(VendorId, ProductId, 0), 2);
    // Set by hand, as no read has failed here, to show that the copy takes over this field too.
    original->m_LastReadError = EIO;

    Quillon copy(*original);
    // Each of the two handles is duplicated once: two originals and two duplicates make four open
    // handles, with no new enumeration.
    EXPECT_EQ(bus.Calls(Op::Duplicate), 2);
    EXPECT_EQ(bus.Calls(Op::Hold), 2) << "duplicates share the original's hold";
    EXPECT_EQ(bus.OpenHandles(), 4);
    EXPECT_EQ(copy.GetDeviceCount(), 2);
    EXPECT_EQ(copy.m_VendorId, VendorId);
    EXPECT_EQ(copy.m_LastReadError, static_cast<std::uint32_t>(EIO));
    EXPECT_EQ(OpenedPositions(copy), (std::vector<int>{0, 1}));
    EXPECT_NE(copy.GetHandle(0), original->GetHandle(0));

    // Destroying the original closes its own two handles only. The write through the copy then has
    // to reach position 1, which shows that the duplicate still refers to the right device.
    original.reset();
    EXPECT_EQ(bus.OpenHandles(), 2);
    unsigned char report[3] = {0x99, 0x01, 0x02};
    EXPECT_EQ(copy.WriteByte(1, report, 3, -1), 0);
    EXPECT_EQ(bus.Events(), (std::vector<Event>{WriteOf({0x99, 0x01, 0x02}, 1)}));
}

TEST_F(QuillonTest, AssignmentClosesTheTargetsDevicesAndDuplicatesTheSources) {
    AddCoolers(1);
    bus.AddDevice(With(0x1044, 0x7A52, 0));
    Quillon source;
    ASSERT_EQ(source.Initialize(VendorId, ProductId, 0), 1);
    Quillon target;
    ASSERT_EQ(target.Initialize(VendorId, 0x7A52, 0), 1);
    ASSERT_EQ(bus.OpenHandles(), 2);

    // Each enumeration closed the other product's device; the assignment closes 0x7A52.
    ASSERT_EQ(bus.Calls(Op::Close), 2);
    target = source;
    EXPECT_EQ(bus.Calls(Op::Close), 3);
    EXPECT_EQ(bus.OpenHandles(), 2);
    EXPECT_EQ(target.m_ProductId, ProductId);
    EXPECT_EQ(OpenedPositions(target), (std::vector<int>{0}));
    EXPECT_NE(target.GetHandle(0), source.GetHandle(0));

    // Self-assignment, made through a reference. Closing the target's devices before duplicating
    // the source's would lose them here, since both are the same object; the handle count and the
    // device count have to stay as they were.
    Quillon& alias = target;
    target = alias;
    EXPECT_EQ(bus.OpenHandles(), 2);
    EXPECT_EQ(target.GetDeviceCount(), 1);
    EXPECT_EQ(source.Destroy(), 0);
    EXPECT_EQ(target.Destroy(), 0);
}

// A handle that cannot be duplicated leaves the copy's slot null: that device fails in the copy
// alone, and the copy's Destroy reports the null close.
TEST_F(QuillonTest, CopyWhoseDuplicateFailsHoldsANullSlot) {
    AddCoolers(2);
    Quillon original;
    ASSERT_EQ(original.Initialize(VendorId, ProductId, 0), 2);
    // The first duplicate is the one for slot 0. The copy keeps a device count of 2 and a null in
    // that slot, so the second device stays at index 1 and does not move up.
    bus.FailNth(Op::Duplicate, 1, EMFILE);
    Quillon copy(original);
    EXPECT_EQ(copy.GetDeviceCount(), 2);
    EXPECT_EQ(copy.GetHandle(0), nullptr);
    EXPECT_EQ(copy.m_Devices[0].Handle, nullptr);
    EXPECT_NE(copy.GetHandle(1), nullptr);
    // Two handles of the original and the one duplicate that worked.
    EXPECT_EQ(bus.OpenHandles(), 3);
    unsigned char report[2] = {0x99, 0x00};
    EXPECT_EQ(copy.WriteByte(0, report, 2, -1), BadHandle);
    EXPECT_EQ(copy.WriteByte(1, report, 2, -1), 0);
    EXPECT_EQ(copy.Destroy(), BadHandle);
    EXPECT_EQ(bus.OpenHandles(), 2);
}

// The bypass slot counts as a device but has a null handle. Copy construction and assignment both
// take over the count and the flag without asking the backend to duplicate the null.
TEST_F(QuillonTest, CopyOfBypassObjectDuplicatesNothing) {
    Quillon bypass(true);
    bypass.Initialize(VendorId, ProductId, 0);
    Quillon copy(bypass);
    Quillon assigned;
    assigned = bypass;
    EXPECT_EQ(bus.Calls(Op::Duplicate), 0);
    EXPECT_TRUE(copy.m_BypassEnumeration);
    EXPECT_TRUE(assigned.m_BypassEnumeration);
    EXPECT_EQ(assigned.GetDeviceCount(), 1);
    EXPECT_EQ(assigned.GetHandle(0), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Arguments out of range

TEST_F(QuillonTest, IndexOutsideTheOpenedDevicesIsRejected) {
    // With two devices opened, 0 and 1 are the valid indexes. 2 and 9 lie inside the ten slots but
    // past the opened devices, 10 and 11 lie past the slots, and the extremes of int catch a check
    // that overflows.
    AddCoolers(2);
    Quillon quillon;
    ASSERT_EQ(quillon.Initialize(VendorId, ProductId, 0), 2);
    // Large enough for the 4096 bytes of Write4KByte, so the index is the only thing wrong with
    // that call.
    unsigned char data[4096] = {};
    for (const int index : {-1, 2, 9, 10, 11, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(quillon.GetHandle(index), nullptr);
        EXPECT_EQ(quillon.WriteByte(index, data, 4, -1), InvalidArgument);
        EXPECT_EQ(quillon.WriteByte(index, data, 64, 0x100), InvalidArgument);
        int length = 64;
        // The field keeps its value until something overwrites it, so without this reset the check
        // below could pass on the code left by the round before.
        quillon.m_LastReadError = 0;
        EXPECT_EQ(quillon.ReadByte(index, data, length, -1, false), 0);
        EXPECT_EQ(quillon.m_LastReadError, static_cast<std::uint32_t>(InvalidArgument));
        // With an address above zero the same method takes the paged path, which returns the error
        // code itself and not a byte count.
        EXPECT_EQ(quillon.ReadByte(index, data, length, 0x100, false), InvalidArgument);
        EXPECT_EQ(quillon.Write4KByte(index, data, 0), InvalidArgument);
        EXPECT_EQ(quillon.SendCommand(index, data, 9), InvalidArgument);
        EXPECT_EQ(quillon.SendCommand(index, data, 9, data, 9), InvalidArgument);
        // Preset to -1, so the 0 below shows that a refused call still writes the count.
        int bytesRead = -1;
        EXPECT_EQ(quillon.ReadByteTimed(index, data, 64, 0, bytesRead), InvalidArgument);
        EXPECT_EQ(bytesRead, 0);
    }
    EXPECT_TRUE(bus.Events().empty());
}

// The index is valid here and one other argument is wrong in each call, apart from the short paged
// read, which succeeds. The empty event log at the end shows that none of these calls reached the
// device.
TEST_F(QuillonTest, MissingBuffersAndNegativeLengthsAreRejected) {
    AddCoolers(1);
    Quillon quillon;
    ASSERT_EQ(quillon.Initialize(VendorId, ProductId, 0), 1);
    unsigned char data[64] = {};
    int length = 64;
    int negative = -1;
    int bytesRead = 0;
    EXPECT_EQ(quillon.WriteByte(0, nullptr, 4, -1), InvalidArgument);
    EXPECT_EQ(quillon.WriteByte(0, data, -1, -1), InvalidArgument);
    EXPECT_EQ(quillon.WriteByte(0, nullptr, 64, 0x100), InvalidArgument);
    EXPECT_EQ(quillon.ReadByte(0, nullptr, length, -1, false), 0);
    EXPECT_EQ(quillon.m_LastReadError, static_cast<std::uint32_t>(InvalidArgument));
    EXPECT_EQ(quillon.ReadByte(0, data, negative, -1, false), 0);
    EXPECT_EQ(quillon.ReadByte(0, nullptr, length, 0x100, false), InvalidArgument);
    // Less than a page asks for nothing, so there is nothing to put into the missing buffer.
    int shortLength = 63;
    EXPECT_EQ(quillon.ReadByte(0, nullptr, shortLength, 0x100, false), 0);
    EXPECT_EQ(quillon.Write4KByte(0, nullptr, 0), InvalidArgument);
    EXPECT_EQ(quillon.SendCommand(0, nullptr, 9), InvalidArgument);
    EXPECT_EQ(quillon.SendCommand(0, data, -9), InvalidArgument);
    // A negative reply length is refused before the command goes out. A null reply with a valid
    // length behaves differently: there the set is sent first and only the get fails.
    EXPECT_EQ(quillon.SendCommand(0, data, 9, data, -1), InvalidArgument);
    EXPECT_EQ(quillon.ReadByteTimed(0, nullptr, 64, 0, bytesRead), InvalidArgument);
    EXPECT_EQ(quillon.ReadByteTimed(0, data, -1, 0, bytesRead), InvalidArgument);
    EXPECT_TRUE(bus.Events().empty());
}

// ---------------------------------------------------------------------------------------------
// I/O on an opened cooler

class CoolerIoTest : public QuillonTest {
protected:
    // A failed ASSERT in SetUp keeps the test body from running, so the tests below can rely on
    // index 0 being an open cooler.
    void SetUp() override {
        bus.AddDevice(Cooler());
        ASSERT_EQ(quillon.Initialize(VendorId, ProductId, 0), 1);
    }

    // The transport is a member and outlives TearDown, so it has to be destroyed explicitly before
    // the base class checks that no handle is open.
    void TearDown() override {
        quillon.Destroy();
        QuillonTest::TearDown();
    }

    // As a member of the derived fixture it is destroyed before the bus and the scope of the base
    // class.
    Quillon quillon;
};

// An address of zero or below selects the plain path: one write, no feature report, and the
// caller's bytes without an added report ID.
TEST_F(CoolerIoTest, PlainWriteSendsTheBytesUnchanged) {
    Bytes frame(256, 0);
    frame[0] = 0x99;
    frame[1] = 0x20;
    for (const int address : {-1, 0, INT_MIN}) {
        SCOPED_TRACE(address);
        bus.ClearEvents();
        EXPECT_EQ(quillon.WriteByte(0, frame.data(), 256, address), 0);
        EXPECT_EQ(bus.Events(), (std::vector<Event>{WriteOf(frame)}));
    }
    bus.ClearEvents();
    // The failing write is logged with its error and with the three bytes asked for, which shows
    // that the length and not the size of the frame decides what is sent.
    bus.FailNth(Op::Write, 1, EPIPE);
    EXPECT_EQ(quillon.WriteByte(0, frame.data(), 3, -1), EPIPE);
    EXPECT_EQ(bus.Events(), (std::vector<Event>{Failed(WriteOf({0x99, 0x20, 0x00}), EPIPE)}));
}

// An address above zero selects the paged path: a feature report with command 0xDB announces the
// address, then one write carries 64 bytes behind a zero report ID. INT_MAX is 0x7FFFFFFF, so
// 0xFFFFFF is sent.
TEST_F(CoolerIoTest, PagedWriteAnnouncesTheLow24AddressBitsThenSendsOnePage) {
    // The length changes nothing on this path, whatever its sign.
    const struct {
        int address;
        std::uint32_t sent;
        int length;
    } cases[] = {{0x000102, 0x000102, 1},
                 {0x01000040, 0x000040, 64},
                 {1, 1, -1},
                 {INT_MAX, 0xFFFFFF, INT_MIN}};
    const Bytes data = PageData(3);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.address);
        bus.ClearEvents();
        Bytes buffer = data;
        EXPECT_EQ(quillon.WriteByte(0, buffer.data(), test.length, test.address), 0);
        EXPECT_EQ(bus.Events(), (std::vector<Event>{SetFeatureOf(FeatureReport(0xDB, 1, test.sent)),
                                                    WriteOf(PageReport(data))}));
    }
    // Pins the helper itself to literal bytes. The expectations above are built with
    // FeatureReport, so a mistake in it has to be caught separately.
    EXPECT_EQ(FeatureReport(0xDB, 1, 0x000102),
              (Bytes{0x00, 0xDB, 0x01, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00}));
}

// The result of a paged write is the result of its page alone. In the first call the announcement
// fails and 0 is returned; in the second the announcement works, the page fails and its ENODEV is
// returned.
TEST_F(CoolerIoTest, PagedWriteSendsThePageEvenWhenTheAnnouncementFails) {
    Bytes data = PageData(0);
    bus.FailNth(Op::SetFeature, 1, EIO);
    EXPECT_EQ(quillon.WriteByte(0, data.data(), 64, 0x40), 0);
    bus.FailNth(Op::Write, 1, ENODEV);
    EXPECT_EQ(quillon.WriteByte(0, data.data(), 64, 0x40), ENODEV);
    EXPECT_EQ(
        bus.Events(),
        (std::vector<Event>{Failed(SetFeatureOf(FeatureReport(0xDB, 1, 0x40)), EIO),
                            WriteOf(PageReport(data)), SetFeatureOf(FeatureReport(0xDB, 1, 0x40)),
                            Failed(WriteOf(PageReport(data)), ENODEV)}));
    // Unlike Write4KByte, a single paged write does not sleep between its two steps.
    EXPECT_TRUE(bus.Pauses().empty());
}

// A transport whose feature reports travel another way: the paged operations follow it.
class RoutedQuillon : public Quillon {
public:
    using Quillon::SendCommand;
    // Records a copy of the report, since the buffer belongs to the caller, and answers with
    // `result` without passing anything to the bus. This override would hide the overload with a
    // reply, which the using-declaration above keeps visible.
    int SendCommand(int, unsigned char* report, int reportLength) override {
        routed.emplace_back(report, report + reportLength);
        return result;
    }
    std::vector<Bytes> routed;
    int result = 0;
};

// If the paged paths called the backend directly, the recorded list would stay empty and the bus
// would count feature reports. Pages themselves still travel over the bus, so only the
// announcements are diverted.
TEST_F(QuillonTest, PagedTransfersSendFeatureReportsThroughTheVirtualSendCommand) {
    AddCoolers(1);
    RoutedQuillon quillon;
    ASSERT_EQ(quillon.Initialize(VendorId, ProductId, 0), 1);
    Bytes data = PageData(1);
    EXPECT_EQ(quillon.WriteByte(0, data.data(), 64, 0x80), 0);
    int length = 64;
    bus.Device(0).QueueInput(PageReport(data));
    EXPECT_EQ(quillon.ReadByte(0, data.data(), length, 0xC0, true), 0);
    // With the override failing, the paged read has to return that error and not go on to read:
    // one Read in total, the one from the successful call before.
    quillon.result = EPROTO;
    EXPECT_EQ(quillon.ReadByte(0, data.data(), length, 0xC0, false), EPROTO);

    EXPECT_EQ(quillon.routed,
              (std::vector<Bytes>{FeatureReport(0xDB, 1, 0x80), FeatureReport(0xDA, 1, 0xC0),
                                  FeatureReport(0xD4, 1, 0xC0)}));
    EXPECT_EQ(bus.Calls(Op::SetFeature), 0);
    EXPECT_EQ(bus.Calls(Op::Read), 1);
}

// On the plain path the return value is the number of bytes that arrived, which may be less than
// asked for.
TEST_F(CoolerIoTest, PlainReadCountsBytesAndKeepsTheLastError) {
    int length = 256;
    bus.Device(0).QueueInput(Bytes(256, 0x99));
    bus.Device(0).QueueInput(Bytes(10, 0x42));
    unsigned char buffer[256] = {};
    EXPECT_EQ(quillon.ReadByte(0, buffer, length, -1, false), 256);
    // The queued report has ten bytes and four are asked for. The other six are dropped with the
    // report, since a later read gets the whole 64-byte report queued after it.
    int shortLength = 4;
    EXPECT_EQ(quillon.ReadByte(0, buffer, shortLength, 0, false), 4);
    EXPECT_EQ(bus.Events(), (std::vector<Event>{ReadOf(Bytes(256, 0x99)), ReadOf(Bytes(4, 0x42))}));

    bus.FailNth(Op::Read, 1, EIO);
    EXPECT_EQ(quillon.ReadByte(0, buffer, length, -1, false), 0);
    EXPECT_EQ(quillon.m_LastReadError, static_cast<std::uint32_t>(EIO));
    // A read that succeeds does not clear m_LastReadError, so the EIO of the failed read before it
    // is still there. A caller can tell a fresh failure only by resetting the field itself.
    bus.Device(0).QueueInput(Bytes(64, 0x99));
    EXPECT_EQ(quillon.ReadByte(0, buffer, length, -1, false), 64);
    EXPECT_EQ(quillon.m_LastReadError, static_cast<std::uint32_t>(EIO));
    EXPECT_EQ(length, 256);
}

TEST_F(CoolerIoTest, BlockedPlainReadFailsWhenTheCoolerIsUnplugged) {
    // Waits until the bus has counted the read before pulling the device, so the read has already
    // begun when the unplug happens. There is no fixed sleep whose length could be too short.
    std::thread unplug([this] {
        while (bus.Calls(Op::Read) == 0) {
            std::this_thread::yield();
        }
        bus.Device(0).Unplug();
    });
    unsigned char buffer[256];
    int length = 256;
    EXPECT_EQ(quillon.ReadByte(0, buffer, length, -1, false), 0);
    unplug.join();
    // A blocking read fails as hidraw's does, a write with the code of every other operation.
    EXPECT_EQ(quillon.m_LastReadError, static_cast<std::uint32_t>(OrvikSim::UnpluggedReadError()));
    unsigned char frame[2] = {0x99, 0};
    EXPECT_EQ(quillon.WriteByte(0, frame, 2, -1), Unplugged);
    // Closing the handle of a device that is gone still succeeds, and the Destroy in TearDown then
    // finds nothing left to close.
    EXPECT_EQ(quillon.Destroy(), 0);
}

// `pageAddresses` holds the address expected in the announcement of each page, so its size is also
// the number of pages expected. `alternate` selects command 0xDA in place of 0xD4.
struct PagedReadCase {
    const char* name;
    int length;
    int address;
    bool alternate;
    std::vector<std::uint32_t> pageAddresses;
};

void PrintTo(const PagedReadCase& c, std::ostream* out) {
    *out << c.name << " (" << c.length << " bytes at 0x" << std::hex << c.address << std::dec
         << ")";
}

class PagedReadTest : public CoolerIoTest, public ::testing::WithParamInterface<PagedReadCase> {};

// Queues one distinct report for each expected page, runs the read, and then compares the complete
// event log, the complete buffer and what is left in the device's queue.
TEST_P(PagedReadTest, RequestsAndReadsEachWholePage) {
    const PagedReadCase& test = GetParam();
    for (std::size_t page = 0; page < test.pageAddresses.size(); ++page) {
        bus.Device(0).QueueInput(PageReport(PageData(static_cast<int>(page))));
    }
    // One report to spare, so that a read too many shows in the log instead of blocking.
    const Bytes spare = PageReport(Bytes(64, 0x55));
    bus.Device(0).QueueInput(spare);
    // Sixteen bytes more than asked for, filled with 0xEE, so that a write past the requested
    // length shows. A negative length counts as zero when the buffer is sized.
    Bytes buffer(static_cast<std::size_t>(std::max(test.length, 0)) + 16, 0xEE);
    int length = test.length;
    EXPECT_EQ(quillon.ReadByte(0, buffer.data(), length, test.address, test.alternate), 0);
    EXPECT_EQ(length, test.length);

    std::vector<Event> expected;
    Bytes filled;
    // Each page is a pair of events, its announcement and then its read. The report ID in front of
    // the page appears in the event but not in the buffer.
    for (std::size_t page = 0; page < test.pageAddresses.size(); ++page) {
        const Bytes data = PageData(static_cast<int>(page));
        expected.push_back(
            SetFeatureOf(FeatureReport(test.alternate ? 0xDA : 0xD4, 1, test.pageAddresses[page])));
        expected.push_back(ReadOf(PageReport(data)));
        filled.insert(filled.end(), data.begin(), data.end());
    }
    EXPECT_EQ(bus.Events(), expected);
    // Everything beyond the whole pages must still be 0xEE. For length 100 that is one page of
    // data followed by 52 untouched bytes in a buffer of 116.
    filled.resize(buffer.size(), 0xEE);
    EXPECT_EQ(buffer, filled);
    EXPECT_EQ(quillon.m_LastReadError, 0u);
    // The spare report is still queued, so no read was made beyond the expected ones.
    EXPECT_EQ(bus.Device(0).PendingInput(), 1u);
}

// Only whole pages are read: 100 / 64 gives one page and 63 gives none, which still counts as
// success. Each page adds 0x40 to the address, and the sum is cut to 24 bits: 0xFFFFC0 + 0x40 is
// 0x1000000, sent as 0x000000.
const PagedReadCase pagedReadCases[] = {
    {"ShorterThanAPageDoesNothing", 63, 0x1000, false, {}},
    {"NegativeLengthDoesNothing", -1, 0x1000, false, {}},
    {"OnePage", 64, 0x20, false, {0x20}},
    {"RemainderIsNotRead", 100, 0x1000, false, {0x1000}},
    {"FourPages", 256, 0x1000, false, {0x1000, 0x1040, 0x1080, 0x10C0}},
    {"AlternateCommand", 128, 0x1000, true, {0x1000, 0x1040}},
    {"HighBitsDropped", 64, 0x7F000040, false, {0x000040}},
    {"AddressesWrapAt24Bits", 128, 0x00FFFFC0, false, {0xFFFFC0, 0x000000}},
};

INSTANTIATE_TEST_SUITE_P(Pages, PagedReadTest, ::testing::ValuesIn(pagedReadCases),
                         [](const auto& testInfo) { return testInfo.param.name; });

// The second of four pages fails, at its announcement or at its read. The second page's address is
// 0x200 + 0x40 = 0x240. A failed announcement must not be followed by a read, unlike in the paged
// write, where the page goes out regardless.
TEST_F(CoolerIoTest, PagedReadStopsAtTheFirstFailure) {
    const struct {
        Op op;
        std::vector<Event> secondPage;
    } cases[] = {
        {Op::SetFeature, {Failed(SetFeatureOf(FeatureReport(0xD4, 1, 0x240)), EPIPE)}},
        {Op::Read, {SetFeatureOf(FeatureReport(0xD4, 1, 0x240)), Failed(ReadOf({}), EPIPE)}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(static_cast<int>(test.op));
        bus.ClearEvents();
        // Reports for all four pages are queued, so a read that wrongly went on would show in the
        // log and not block.
        for (int page = 0; page < 4; ++page) {
            bus.Device(0).QueueInput(PageReport(PageData(page)));
        }
        bus.FailNth(test.op, 2, EPIPE);
        Bytes buffer(256, 0xEE);
        int length = 256;
        EXPECT_EQ(quillon.ReadByte(0, buffer.data(), length, 0x200, false), EPIPE);
        std::vector<Event> expectedEvents{SetFeatureOf(FeatureReport(0xD4, 1, 0x200)),
                                          ReadOf(PageReport(PageData(0)))};
        expectedEvents.insert(expectedEvents.end(), test.secondPage.begin(), test.secondPage.end());
        EXPECT_EQ(bus.Events(), expectedEvents);
        // The page read before the failure stays in the caller's buffer, and the rest of the
        // buffer is untouched.
        Bytes expected = PageData(0);
        expected.resize(256, 0xEE);
        EXPECT_EQ(buffer, expected);
        EXPECT_EQ(quillon.m_LastReadError, 0u);
        // Reports left over by the early stop would otherwise be taken as the first page of the
        // next case. Each plain read of 64 bytes uses up one 65-byte report, because what does not
        // fit is dropped.
        while (bus.Device(0).PendingInput() > 0) {
            int drain = 64;
            quillon.ReadByte(0, buffer.data(), drain, -1, false);
        }
    }
}

// The input report buffer is zeroed once per call, so a short page keeps the tail of the one
// before it.
TEST_F(CoolerIoTest, ShortPageKeepsTheTailOfThePreviousPage) {
    // Three pages: a short one with two data bytes, a full one, and a short one with one data
    // byte. They show both what a short first page is filled up with and what a later one is.
    const Bytes first = PageReport(PageData(0));
    bus.Device(0).QueueInput(Bytes{0x00, 0xA1, 0xA2});
    bus.Device(0).QueueInput(first);
    bus.Device(0).QueueInput(Bytes{0x00, 0xB1});
    Bytes buffer(192);
    int length = 192;
    ASSERT_EQ(quillon.ReadByte(0, buffer.data(), length, 0x40, false), 0);

    // The first page has nothing before it, so it is A1 A2 and then zeros.
    Bytes expected(64, 0x00);
    expected[0] = 0xA1;
    expected[1] = 0xA2;
    expected.insert(expected.end(), first.begin() + 1, first.end());
    // The full page goes in twice, since the third page starts as a copy of the second. Only its
    // first byte, at offset 2 * 64 = 128, is then replaced by the one byte that arrived.
    expected.insert(expected.end(), first.begin() + 1, first.end());
    expected[128] = 0xB1;
    EXPECT_EQ(buffer, expected);
}

// The 4096 bytes Write4KByte takes: 64 pages of 64 bytes, each filled as PageData gives it.
Bytes Block() {
    Bytes block;
    for (int page = 0; page < 64; ++page) {
        const Bytes data = PageData(page);
        block.insert(block.end(), data.begin(), data.end());
    }
    return block;
}

// The events of a block up to its end report: the start command 0xD5 with subcommand 0 and the
// address, a pause of 200 ms, then a write and a pause of 20 ms for each page. The end report is
// left to the caller, because a failed page has to come before it.
std::vector<Event> BlockEvents(int pagesWritten, std::uint32_t sentAddress) {
    std::vector<Event> events{SetFeatureOf(FeatureReport(0xD5, 0, sentAddress)), Pause(200)};
    for (int page = 0; page < pagesWritten; ++page) {
        events.push_back(WriteOf(PageReport(PageData(page))));
        events.push_back(Pause(20));
    }
    return events;
}

// Unlike WriteByte and ReadByte, this method has no plain path, so address 0 and negative ones are
// sent like any other, cut to 24 bits: -1 becomes 0xFFFFFF. A complete block is 2 + 64 * 2 + 1 =
// 131 events.
TEST_F(CoolerIoTest, Write4KByteSendsStartSixtyFourPagesAndEnd) {
    const struct {
        int address;
        std::uint32_t sent;
    } cases[] = {{0x012000, 0x012000}, {0, 0}, {-1, 0xFFFFFF}, {0x0A001000, 0x001000}};
    Bytes block = Block();
    for (const auto& test : cases) {
        SCOPED_TRACE(test.address);
        bus.ClearEvents();
        EXPECT_EQ(quillon.Write4KByte(0, block.data(), test.address), 0);
        std::vector<Event> expected = BlockEvents(64, test.sent);
        // The end report has subcommand 1 and a zero address, whatever address the block started
        // with.
        expected.push_back(SetFeatureOf({0x00, 0xD5, 0x01, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(bus.Events(), expected);
    }
}

TEST_F(CoolerIoTest, Write4KByteWhoseTenthPageFailsStillEndsTheBlock) {
    Bytes block = Block();
    // The tenth write is page index 9, so nine pages are complete with their pauses. The failed
    // page has no pause after it, the remaining 54 pages are not sent, and the end report follows
    // at once. The page's error is what the method returns, although the end report succeeds.
    bus.FailNth(Op::Write, 10, EPIPE);
    EXPECT_EQ(quillon.Write4KByte(0, block.data(), 0x3000), EPIPE);
    std::vector<Event> expected = BlockEvents(9, 0x3000);
    expected.push_back(Failed(WriteOf(PageReport(PageData(9))), EPIPE));
    expected.push_back(SetFeatureOf(FeatureReport(0xD5, 1, 0)));
    EXPECT_EQ(bus.Events(), expected);
}

TEST_F(CoolerIoTest, Write4KByteIgnoresItsFeatureReports) {
    Bytes block = Block();
    // The two feature reports of a block are its start and its end. Both are made to fail, yet all
    // 64 pages go out and the result is 0: only the page writes decide it.
    bus.FailNth(Op::SetFeature, 1, EIO);
    bus.FailNth(Op::SetFeature, 2, EIO);
    EXPECT_EQ(quillon.Write4KByte(0, block.data(), 0), 0);
    EXPECT_EQ(bus.Calls(Op::Write), 64);
    EXPECT_EQ(bus.Calls(Op::SetFeature), 2);
}

// A device that answers a feature request with its report ID followed by 0x5A.
class FeatureEcho : public OrvikSim::DeviceModel {
public:
    // Leaves the first byte alone, since it holds the report ID the caller asked with, and fills
    // the rest. The report must have at least one byte for begin() + 1 to be valid.
    int OnGetFeature(OrvikSim::SimDevice&, std::vector<std::uint8_t>& report) override {
        std::fill(report.begin() + 1, report.end(), 0x5A);
        return 0;
    }
};

// The reply buffer is input as well as output: its first byte, 0x07 here, is the ID of the report
// to get and differs from the ID of the command. The pause of 30 ms lies between the set and the
// get.
TEST_F(CoolerIoTest, SendCommandWithReplySetsPausesThenGets) {
    bus.Device(0).SetModel(std::make_shared<FeatureEcho>());
    unsigned char report[9] = {0x00, 0xD4, 0x01, 0x00, 0x10, 0x00, 0, 0, 0};
    unsigned char reply[5] = {0x07, 0, 0, 0, 0};
    EXPECT_EQ(quillon.SendCommand(0, report, 9, reply, 5), 0);
    EXPECT_EQ(bus.Events(), (std::vector<Event>{SetFeatureOf(Bytes(report, report + 9)), Pause(30),
                                                GetFeatureOf({0x07, 0x5A, 0x5A, 0x5A, 0x5A})}));
    EXPECT_EQ(Bytes(reply, reply + 5), (Bytes{0x07, 0x5A, 0x5A, 0x5A, 0x5A}));
}

TEST_F(CoolerIoTest, SendCommandWithReplyFailures) {
    unsigned char report[9] = {0x00, 0xDB, 0x01, 0, 0, 0, 0, 0, 0};
    unsigned char reply[9] = {};
    // When the set fails, its error is returned at once, with no pause and no get.
    bus.FailNth(Op::SetFeature, 1, EPIPE);
    EXPECT_EQ(quillon.SendCommand(0, report, 9, reply, 9), EPIPE);
    EXPECT_EQ(bus.Events(),
              (std::vector<Event>{Failed(SetFeatureOf(Bytes(report, report + 9)), EPIPE)}));
    EXPECT_EQ(bus.Calls(Op::GetFeature), 0);

    bus.ClearEvents();
    // Here the set works, so the pause is made before the get fails, and the get's error is
    // returned.
    bus.FailNth(Op::GetFeature, 1, EIO);
    EXPECT_EQ(quillon.SendCommand(0, report, 9, reply, 9), EIO);
    EXPECT_EQ(bus.Pauses(), (std::vector<unsigned>{30}));

    // Without a reply buffer the command still goes out; the get fails.
    bus.ClearEvents();
    // No GetFeature event is logged for this call: the missing buffer is refused before the
    // request reaches the device.
    EXPECT_EQ(quillon.SendCommand(0, report, 9, nullptr, 9), InvalidArgument);
    EXPECT_EQ(bus.Events(),
              (std::vector<Event>{SetFeatureOf(Bytes(report, report + 9)), Pause(30)}));
}

// The form without a reply sends as many bytes as it is told and returns the result of the set
// directly; the event log shows no sleep after it.
TEST_F(CoolerIoTest, SendCommandSetsOneFeatureReportWithoutPause) {
    unsigned char report[3] = {0x05, 0x01, 0x02};
    EXPECT_EQ(quillon.SendCommand(0, report, 3), 0);
    bus.FailNth(Op::SetFeature, 1, EPIPE);
    EXPECT_EQ(quillon.SendCommand(0, report, 2), EPIPE);
    EXPECT_EQ(bus.Events(), (std::vector<Event>{SetFeatureOf({0x05, 0x01, 0x02}),
                                                Failed(SetFeatureOf({0x05, 0x01}), EPIPE)}));
}

// The timed read returns a status and gives the byte count separately, so a timeout, a short
// report and a lost device can be told apart, which the plain read's count of 0 cannot do.
TEST_F(CoolerIoTest, TimedReadTellsDataTimeoutAndUnplugApart) {
    unsigned char buffer[256] = {};
    int bytesRead = -1;
    bus.Device(0).QueueInput(Bytes(256, 0x99));
    EXPECT_EQ(quillon.ReadByteTimed(0, buffer, 256, 0, bytesRead), 0);
    EXPECT_EQ(bytesRead, 256);

    // Nothing is queued, so the 5 ms pass. bytesRead still held 256 from the call before and has
    // to be set to 0.
    EXPECT_EQ(quillon.ReadByteTimed(0, buffer, 256, 5, bytesRead), Quillon::ReadTimedOut);
    EXPECT_EQ(bytesRead, 0);

    std::thread reply([this] {
        // The two timed reads above count as the first two, so the third is under way when its
        // report arrives. The 60000 ms below are only an upper bound; the read returns as soon as
        // the report is there.
        while (bus.Calls(Op::Read) < 3) {
            std::this_thread::yield();
        }
        bus.Device(0).QueueInput(Bytes(8, 0x42));
    });
    EXPECT_EQ(quillon.ReadByteTimed(0, buffer, 256, 60000, bytesRead), 0);
    reply.join();
    EXPECT_EQ(bytesRead, 8);

    bus.Device(0).QueueInput(Bytes(3, 0x99));
    EXPECT_EQ(quillon.ReadByteTimed(0, buffer, 256, -1, bytesRead), 0);
    EXPECT_EQ(bytesRead, 3);

    // A timed read of a device that is gone gives the ordinary unplugged code, not the special one
    // of the blocking read. It reports through its return value alone, so m_LastReadError is still
    // 0 after all these calls.
    bus.Device(0).Unplug();
    EXPECT_EQ(quillon.ReadByteTimed(0, buffer, 256, 60000, bytesRead), Unplugged);
    EXPECT_EQ(quillon.m_LastReadError, 0u);
}

} // namespace
