// The device link: opening the cooler by its product IDs, frame padding and the bounded reply wait.
#include "ProtocolFixture.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>

namespace CoolerTest {
namespace {

using OrvikSim::DeviceTraits;
using OrvikSim::Op;

class DeviceLinkTest : public ProtocolTest {};

// Before each command that expects a reply, the link reads once more than there are reports
// waiting; with none waiting that is a single read that finds nothing.
constexpr int LookForWaitingReports = 1;

// One bus and what opening a cooler on it should give. Positions count from 0 in the order of
// `devices`; -1 stands where nothing opens and is not looked at.
struct OpenCase {
    std::string name;
    std::vector<DeviceTraits> devices; // in enumeration order
    bool opens;
    int openedPosition; // where the link's traffic goes when it opens
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const OpenCase& c, std::ostream* out) {
    *out << c.name;
}

// Sets the product ID alone. The other traits keep their defaults, with which a cooler of a known
// product opens.
DeviceTraits CoolerSpec(std::uint16_t productId) {
    DeviceTraits traits;
    traits.productId = productId;
    return traits;
}

// Takes the traits by value and returns the changed copy, so it can be wrapped around CoolerSpec
// in a table of cases.
DeviceTraits WithVendor(DeviceTraits traits, std::uint16_t vendorId) {
    traits.vendorId = vendorId;
    return traits;
}

DeviceTraits WithUsagePage(DeviceTraits traits, std::uint16_t usagePage) {
    traits.usagePage = usagePage;
    return traits;
}

class OpenCoolerTest : public ProtocolTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenCoolerTest, OpensTheFirstProductIdThatYieldsADevice) {
    const OpenCase& c = GetParam();
    for (const DeviceTraits& traits : c.devices) {
        bus.AddDevice(traits);
    }
    // A value no device here reports: it shows whether OpenCooler wrote the length or left it
    // alone.
    g_reportLength = 77;
    EXPECT_EQ(OpenCooler(), c.opens);
    if (!c.opens) {
        EXPECT_EQ(g_reportLength, 77);
        // Devices that were looked at and turned down must not stay open either.
        EXPECT_EQ(bus.OpenHandles(), 0);
        return;
    }
    EXPECT_EQ(g_reportLength, 256);
    const unsigned char frame[] = {0x99, 0xD6};
    // OpenCooler does not say which device it took, so a frame is sent and the position of the one
    // write tells.
    ASSERT_TRUE(SendFrame(frame, 2));
    const std::vector<Event> writes = EventsOf(Event::Kind::Write);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].position, c.openedPosition);
}

// The order of the product IDs decides, not the order on the bus. With 0x7A53 at position 0 and
// 0x7A4D at position 1, the link opens position 1. The last three cases each change one trait of a
// cooler that would open otherwise.
INSTANTIATE_TEST_SUITE_P(
    ProductIds, OpenCoolerTest,
    ::testing::Values(
        OpenCase{"NothingPresent", {}, false, -1},
        OpenCase{"OnlyTheThirdProductId", {CoolerSpec(0x7A53)}, true, 0},
        OpenCase{
            "FirstIdWinsOverAnEarlierPosition", {CoolerSpec(0x7A53), CoolerSpec(0x7A4D)}, true, 1},
        OpenCase{"SecondIdBeforeTheThird", {CoolerSpec(0x7A53), CoolerSpec(0x7A52)}, true, 1},
        OpenCase{"OtherVendor", {WithVendor(CoolerSpec(0x7A4D), 0x1045)}, false, -1},
        OpenCase{"OtherUsagePage", {WithUsagePage(CoolerSpec(0x7A4D), 0xFF00)}, false, -1},
        OpenCase{"OtherProduct", {CoolerSpec(0x7A4E)}, false, -1}),
    [](const auto& instance) { return instance.param.name; });

TEST_F(DeviceLinkTest, TheFirstProductIdFoundIsKeptAndLaterOnesAreNotTried) {
    bus.AddDevice(CoolerSpec(0x7A52));
    bus.AddDevice(CoolerSpec(0x7A53));
    ASSERT_TRUE(OpenCooler());
    EXPECT_EQ(g_device.m_ProductId, 0x7A52u);
    // The count of 1 shows that the second cooler was not opened along with the first.
    EXPECT_EQ(g_device.GetDeviceCount(), 1);
}

class ReportLengthTest : public ProtocolTest, public ::testing::WithParamInterface<int> {};

TEST_P(ReportLengthTest, OnlyTheProtocolsReportLengthIsAccepted) {
    DeviceTraits traits = CoolerSpec(0x7A4D);
    traits.outputReportLength = static_cast<std::uint16_t>(GetParam());
    bus.AddDevice(traits);
    g_reportLength = 77;
    // 255 and 257 are among the lengths, so a check for "at least" or "at most" 256 would fail
    // here.
    const bool fits = GetParam() == 256;
    EXPECT_EQ(OpenCooler(), fits);
    EXPECT_EQ(g_reportLength, fits ? 256 : 77);
    // A refused cooler is not kept open for traffic.
    EXPECT_EQ(bus.OpenHandles(), fits ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(OutputReportLengths, ReportLengthTest,
                         ::testing::Values(256, 64, 255, 257, 512, 0));

// The counterpart for input reports, where the failure also has to carry the length that was
// found. The output length keeps its default, so the input length alone causes the refusal.
TEST_F(DeviceLinkTest, ACoolerWhoseRepliesAreNotTheProtocolsIsRefused) {
    for (const int length : {64, 255, 257, 512}) {
        SCOPED_TRACE(length);
        DeviceTraits traits = CoolerSpec(0x7A4D);
        traits.inputReportLength = static_cast<std::uint16_t>(length);
        OrvikSim::SimDevice& device = bus.AddDevice(traits);
        const Failure failure = Open().failure;
        EXPECT_EQ(failure.step, FailedStep::InputReportLength);
        EXPECT_EQ(failure.value, length);
        EXPECT_EQ(bus.OpenHandles(), 0);
        // Taken off the bus so that the next round's Open meets the new device and not this one.
        device.Unplug();
    }
}

TEST_F(DeviceLinkTest, AFailedOpenKeepsTheReportLengthAndEveryReportHasIt) {
    const auto cooler = OpenSimCooler();
    // Nine bytes, although three would do for SendFrame: SendAndReceive takes no length and reads
    // nine.
    const unsigned char frame[9] = {0x99, 0xD6, 0x00};
    ASSERT_TRUE(SendFrame(frame, 3));
    ASSERT_TRUE(SendAndReceive(frame, nullptr));
    const std::vector<Event> writes = EventsOf(Event::Kind::Write);
    ASSERT_EQ(writes.size(), 2u);
    for (const Event& write : writes) {
        EXPECT_EQ(write.bytes.size(), 256u);
    }
    // With the only cooler gone the next open has to fail, and the 77 set after the good open must
    // survive it.
    bus.Device(0).Unplug();
    g_reportLength = 77;
    EXPECT_FALSE(OpenCooler());
    EXPECT_EQ(g_reportLength, 77);
}

TEST_F(DeviceLinkTest, SendFramePadsWithZerosAndCutsAtTheReportLength) {
    const auto cooler = OpenSimCooler();
    // Longer than a report, so that the lengths 257 and 300 have real bytes behind them.
    std::array<unsigned char, 300> frame{};
    // Counts 1, 2, 3 and wraps as a byte does: index 254 holds 255, index 255 holds 0 and index
    // 256 holds 1 again.
    std::iota(frame.begin(), frame.end(), static_cast<unsigned char>(1));
    const Bytes counting(frame.begin(), frame.end());
    struct FrameCase {
        int length;
        Bytes expected;
    };
    // Lengths above 256 give the first 256 bytes, and 3 gives 1, 2, 3 and then zeros. Zero and
    // negative lengths still send a report, filled with zeros.
    const FrameCase cases[] = {
        {256, Bytes(counting.begin(), counting.begin() + 256)},
        {3, Report({1, 2, 3})},
        {300, Bytes(counting.begin(), counting.begin() + 256)},
        {257, Bytes(counting.begin(), counting.begin() + 256)},
        {0, Report({})},
        {-5, Report({})},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.length);
        bus.ClearEvents();
        EXPECT_TRUE(SendFrame(frame.data(), c.length));
        // Compares the whole event list, so a second write for the bytes that were cut off would
        // fail as well.
        EXPECT_EQ(bus.Events(), std::vector<Event>{WriteOf(c.expected)});
    }
}

TEST_F(DeviceLinkTest, SendFrameReportsAFailedWrite) {
    const auto cooler = OpenSimCooler();
    bus.FailNth(Op::Write, 1, EPIPE);
    const unsigned char frame[] = {0x99, 0xF2, 0x01, 0xAA};
    EXPECT_FALSE(SendFrame(frame, 4));
    // Only the first write was set to fail. The same frame then goes through, so a failed write
    // does not make the link unusable.
    EXPECT_TRUE(SendFrame(frame, 4));
}

TEST_F(DeviceLinkTest, SendAndReceiveUsesNineFrameBytesAndReturnsTheReply) {
    const auto cooler = OpenSimCooler();
    cooler->SetVersion(3, 7);
    // The 0xEE bytes lie past the nine that belong to the frame. The report expected below has
    // zeros in their place.
    const unsigned char frame[12] = {0x99, 0xD6, 0, 0, 0, 0, 0, 0, 0, 0xEE, 0xEE, 0xEE};
    std::array<unsigned char, 256> reply{};
    ASSERT_TRUE(SendAndReceive(frame, reply.data()));
    EXPECT_EQ(EventsOf(Event::Kind::Write), std::vector<Event>{WriteOf(Report({0x99, 0xD6}))});
    // The version set above comes back in bytes 2 and 3, behind the two bytes that repeat the
    // command.
    EXPECT_EQ(Bytes(reply.begin(), reply.end()), Report({0x99, 0xD6, 3, 7}));
}

TEST_F(DeviceLinkTest, SendAndReceiveWithoutReplyWritesOnceAndReadsNothing) {
    const auto cooler = OpenSimCooler();
    const unsigned char frame[9] = {0x99, 0xD6};
    // The write that succeeds comes first. The second round's query never reaches the cooler,
    // which is why a single answer is left waiting at the end.
    for (const bool writeFails : {false, true}) {
        SCOPED_TRACE(writeFails);
        bus.ClearEvents();
        if (writeFails) {
            bus.FailNth(Op::Write, 1);
        }
        const int readsBefore = bus.Calls(Op::Read);
        EXPECT_EQ(SendAndReceive(frame, nullptr), !writeFails);
        EXPECT_EQ(EventsOf(Event::Kind::Write).size(), 1u);
        EXPECT_EQ(bus.Calls(Op::Read), readsBefore);
    }
    // The cooler answered the query that went out, and nobody took the answer.
    EXPECT_EQ(bus.Device(0).PendingInput(), 1u);
}

TEST_F(DeviceLinkTest, AFailedWriteLeavesTheReplyUntouchedAndReadsNothing) {
    const auto cooler = OpenSimCooler();
    cooler->FailWrite(1);
    const unsigned char frame[9] = {0x99, 0xD6};
    std::array<unsigned char, 256> reply{};
    const Failure failure = link.SendAndReceive(frame, reply.data());
    // The one read is the look for waiting reports, made before the write. After the failed write
    // no reply is waited for.
    EXPECT_EQ(bus.Calls(Op::Read), LookForWaitingReports);
    EXPECT_EQ(reply, (std::array<unsigned char, 256>{}));
    EXPECT_EQ(failure.step, FailedStep::Write);
    EXPECT_EQ(failure.error, EIO);
}

TEST_F(DeviceLinkTest, ASilentCoolerIsGivenUpWithinTheBound) {
    const auto cooler = OpenSimCooler();
    cooler->SetSilent(true);
    const unsigned char frame[9] = {0x99, 0xD6};
    std::array<unsigned char, 256> reply{};
    const auto start = std::chrono::steady_clock::now();
    const Failure failure = link.SendAndReceive(frame, reply.data());
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(reply, (std::array<unsigned char, 256>{}));
    // An upper limit only, since time bounds this wait too and may end it before the reads are
    // used up.
    EXPECT_LE(bus.Calls(Op::Read), LookForWaitingReports + Cooler::MaxFailedReplyReads);
    EXPECT_EQ(failure.step, FailedStep::Reply);
    EXPECT_EQ(failure.error, NymFirmware::Quillon::ReadTimedOut);
    // The bound itself; the slack only absorbs a busy machine's scheduling.
    EXPECT_GE(waited, std::chrono::milliseconds(Cooler::ReplyWaitMs));
    EXPECT_LT(waited, std::chrono::milliseconds(Cooler::ReplyWaitMs * 5));
}

TEST_F(DeviceLinkTest, FailingReadsAreRetriedOnlyABoundedNumberOfTimes) {
    const auto cooler = OpenSimCooler();
    const unsigned char frame[9] = {0x99, 0xD6};
    struct ReadCase {
        int failingReads;
        bool answered;
    };
    // One failure, the most that may still end in an answer, and the first number that may not.
    const ReadCase cases[] = {
        {1, true}, {Cooler::MaxFailedReplyReads - 1, true}, {Cooler::MaxFailedReplyReads, false}};
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.failingReads);
        for (int n = 1; n <= c.failingReads; ++n) {
            // The first read is the look for waiting reports, so the failures start at the second,
            // where the wait for the reply begins.
            bus.FailNth(Op::Read, LookForWaitingReports + n, EIO);
        }
        const int readsBefore = bus.Calls(Op::Read);
        std::array<unsigned char, 256> reply{};
        EXPECT_EQ(SendAndReceive(frame, reply.data()), c.answered);
        // Byte 2 is the first part of the version, 1 unless a test sets another. The buffer starts
        // as zeros, so 0 means that nothing was written to it.
        EXPECT_EQ(reply[2], c.answered ? 1 : 0);
        // With one failing read this makes three: the look, the failure and the read that brings
        // the answer. When the link gives up, it is the look and the full number of failed reads.
        EXPECT_EQ(bus.Calls(Op::Read) - readsBefore,
                  LookForWaitingReports +
                      (c.answered ? c.failingReads + 1 : Cooler::MaxFailedReplyReads));
        // Failures not used up in this round would otherwise hit the next round's reads.
        bus.ClearFailures();
    }
}

TEST_F(DeviceLinkTest, ACoolerThatVanishesAfterTheQueryIsGivenUp) {
    const auto cooler = OpenSimCooler();
    // The query still goes out, and the cooler is gone when its reply is due.
    cooler->VanishAfter(1);
    const unsigned char frame[9] = {0x99, 0xD6};
    std::array<unsigned char, 256> reply{};
    const Failure failure = link.SendAndReceive(frame, reply.data());
    EXPECT_EQ(reply, (std::array<unsigned char, 256>{}));
    // An exact count, unlike for the silent cooler: the reads fail because the device is gone, not
    // because time runs out.
    EXPECT_EQ(bus.Calls(Op::Read), LookForWaitingReports + Cooler::MaxFailedReplyReads);
    EXPECT_EQ(failure.step, FailedStep::Reply);
    EXPECT_EQ(failure.error, OrvikSim::PlatformError(ENODEV));
}

TEST_F(DeviceLinkTest, ReportsWaitingBeforeTheCommandAreNotTakenForItsReply) {
    const auto cooler = OpenSimCooler();
    for (int i = 0; i < 3; ++i) {
        // Reports for another command. If one were taken as the reply, byte 1 would be 0x11 in
        // place of 0xD6.
        bus.Device(0).QueueInput(Report({0x99, 0x11, 0x22, 0x33}));
    }
    const unsigned char frame[9] = {0x99, 0xD6};
    std::array<unsigned char, 256> reply{};
    ASSERT_TRUE(SendAndReceive(frame, reply.data()));
    EXPECT_EQ(Bytes(reply.begin(), reply.end()), Report({0x99, 0xD6, 1, 6}));
    // Nothing may stay behind, neither an old report nor the reply, or the next command would find
    // it waiting.
    EXPECT_EQ(bus.Device(0).PendingInput(), 0u);
}

TEST_F(DeviceLinkTest, AReportWaitingFromADeviceThatNeverStopsIsDiscardedOnlyUpToTheBound) {
    bus.AddDevice(CoolerSpec(0x7A4D));
    ASSERT_TRUE(OpenCooler());
    // Queues one report more than the link may discard, numbered from 0. Those below
    // MaxStaleReports are dropped, and the one with that number is taken as the reply. Without the
    // bound, a device that keeps sending would hold the link in this loop for ever.
    for (int i = 0; i <= Cooler::MaxStaleReports; ++i) {
        bus.Device(0).QueueInput(Report({0x99, 0x11, static_cast<std::uint8_t>(i)}));
    }
    const unsigned char frame[9] = {0x99, 0xD6};
    std::array<unsigned char, 256> reply{};
    ASSERT_TRUE(SendAndReceive(frame, reply.data()));
    EXPECT_EQ(Bytes(reply.begin(), reply.end()),
              Report({0x99, 0x11, static_cast<std::uint8_t>(Cooler::MaxStaleReports)}));
}

// The steps build on one another: devices stay on the bus from step to step, so positions 0 and 1
// below are the other product's node and the refused cooler.
TEST_F(DeviceLinkTest, AFailureToOpenSaysWhy) {
    EXPECT_EQ(Open().failure.step, FailedStep::NoCooler);
    // A node of another product that may not be opened says nothing about coolers.
    bus.AddDevice(CoolerSpec(0x7A60)).RefuseOpen(EACCES);
    EXPECT_EQ(Open().failure.step, FailedStep::NoCooler);
    bus.AddDevice(CoolerSpec(0x7A52)).RefuseOpen(EACCES);
    const Failure refused = Open().failure;
    EXPECT_EQ(refused.step, FailedStep::OpenRefused);
    EXPECT_EQ(refused.error, EACCES);
    EXPECT_EQ(refused.node, bus.Device(1).Path());
    // The refused cooler's node, not the other product's that was refused before it.
    EXPECT_EQ(Describe(refused),
              "a cooler is present but " + bus.Device(1).Path() + " could not be opened: " +
                  std::system_category().message(EACCES) + " (" + std::to_string(EACCES) + ")");
    EXPECT_FALSE(OpenCooler());
    // Zero lifts the refusal, which shows that the refusal alone kept this cooler from opening.
    bus.Device(1).RefuseOpen(0);
    ASSERT_FALSE(Open().Failed());
    // The working cooler has to go first, or Open could take it and never report the narrow one.
    bus.Device(1).Unplug();
    DeviceTraits narrow = CoolerSpec(0x7A4D);
    narrow.outputReportLength = 64;
    bus.AddDevice(narrow);
    const Failure tooNarrow = Open().failure;
    EXPECT_EQ(tooNarrow.step, FailedStep::ReportLength);
    EXPECT_EQ(tooNarrow.value, 64);
    EXPECT_EQ(Describe(tooNarrow), "the cooler's report length is not the protocol's (64 bytes)");
}

TEST_F(DeviceLinkTest, OpeningOneProductLeavesTheOthersAlone) {
    // This cooler may be opened but not held, as when another program has it. It is also the first
    // in the table, so a search through the products would come to it first.
    bus.AddDevice(CoolerSpec(0x7A4D)).RefuseHold(EBUSY);
    bus.AddDevice(CoolerSpec(0x7A53));
    Result<Link> opened = Open(0x7A53);
    ASSERT_FALSE(opened.Failed());
    EXPECT_EQ(opened.value.ProductId(), 0x7A53u);
    // A product that is not there is reported as missing, even while a busy cooler of another
    // product is on the bus.
    EXPECT_EQ(Open(0x7A52).failure.step, FailedStep::NoCooler);
    const Failure busy = Open(0x7A4D).failure;
    EXPECT_EQ(busy.step, FailedStep::OpenRefused);
    EXPECT_EQ(busy.error, EBUSY);
    EXPECT_EQ(busy.node, bus.Device(0).Path());
    EXPECT_EQ(bus.Device(0).Holds(), 0) << "looking for the other products held it";
    // Any product: the busy one is passed over for the one that opens.
    opened = Open();
    ASSERT_FALSE(opened.Failed());
    EXPECT_EQ(opened.value.ProductId(), 0x7A53u);
}

TEST_F(DeviceLinkTest, GarbageFromTheCoolerIsTakenAsItsReply) {
    const auto cooler = OpenSimCooler();
    cooler->SetGarbage(true);
    const unsigned char frame[9] = {0x99, 0xD6};
    std::array<unsigned char, 256> reply{};
    ASSERT_TRUE(SendAndReceive(frame, reply.data()));
    const std::vector<Event> reads = EventsOf(Event::Kind::Read);
    // The look for waiting reports found nothing and left no read event, so the one event is the
    // reply.
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(Bytes(reply.begin(), reply.end()), reads[0].bytes);
    // Makes sure the simulator really sent something other than its normal answer. Otherwise the
    // comparison above would prove nothing.
    EXPECT_NE(Bytes(reply.begin(), reply.end()), Report({0x99, 0xD6, 1, 6}));
}

// ---------------------------------------------------------------------------------------------
// Every cooler at once, each on a link of its own

class OpenEveryTest : public ProtocolTest {
protected:
    // The order of the calls gives the positions on the bus, which the tests use with
    // bus.Device(). The cooler is returned so that a test can set its version or look at what it
    // stored.
    std::shared_ptr<OrvikSim::SimCooler> AddNamedCooler(std::uint16_t productId, std::string port,
                                                        std::string serial) {
        auto cooler = std::make_shared<OrvikSim::SimCooler>();
        DeviceTraits traits = CoolerSpec(productId);
        traits.port = std::move(port);
        traits.serial = std::move(serial);
        bus.AddDevice(traits, cooler);
        return cooler;
    }
};

TEST_F(OpenEveryTest, EachCoolerHasItsOwnLinkNamedByItsPortAndSerial) {
    AddNamedCooler(0x7A53, "1-4", "C");
    AddNamedCooler(0x7A4D, "1-2.3", "A");
    AddNamedCooler(0x7A4D, "1-2.4", "");
    // Not in the product table, so it must turn up neither among the coolers nor among the
    // refused.
    bus.AddDevice(CoolerSpec(0x7A54)); // no cooler
    Sweep sweep = OpenEvery();
    EXPECT_TRUE(sweep.refused.empty());
    ASSERT_EQ(sweep.coolers.size(), 3u);
    struct Expected {
        unsigned int productId;
        const char* port;
        const char* serial;
        int position;
    };
    // The product table's order, then enumeration's.
    const Expected expected[] = {
        {0x7A4D, "1-2.3", "A", 1}, {0x7A4D, "1-2.4", "", 2}, {0x7A53, "1-4", "C", 0}};
    for (std::size_t i = 0; i < sweep.coolers.size(); ++i) {
        SCOPED_TRACE(i);
        const Link& cooler = sweep.coolers[i];
        EXPECT_TRUE(cooler.IsOpen());
        EXPECT_EQ(cooler.ProductId(), expected[i].productId);
        EXPECT_EQ(cooler.Port(), expected[i].port);
        EXPECT_EQ(cooler.Serial(), expected[i].serial);
        EXPECT_EQ(cooler.Node(), bus.Device(expected[i].position).Path());
        // Leaves this link's write as the only one, so its position shows which cooler the link
        // really reaches.
        bus.ClearEvents();
        const unsigned char frame[] = {0x99, 0xD6};
        ASSERT_FALSE(cooler.SendFrame(frame, 2).Failed());
        const std::vector<Event> writes = EventsOf(Event::Kind::Write);
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].position, expected[i].position);
    }
    // g_device was left alone, and the links close their own coolers.
    EXPECT_EQ(g_device.GetDeviceCount(), 0);
    EXPECT_EQ(bus.OpenHandles(), 3);
    // Each link owns its handle, so emptying the list is what closes the three.
    sweep.coolers.clear();
    EXPECT_EQ(bus.OpenHandles(), 0);
}

// The program's one link and the station's links do not replace each other. A cooler one of
// them holds is busy for the others, as on the platforms: the program's link takes the cooler
// that arrived after the station's sweep, and a second sweep finds every cooler held.
TEST_F(OpenEveryTest, OpenAndOpenEveryLeaveEachOthersCoolersOpen) {
    const auto first = AddNamedCooler(0x7A4D, "1-1", "A");
    const auto second = AddNamedCooler(0x7A4D, "1-2", "B");
    // Different versions tell the coolers apart later: 1 and 4 are read back as 14, so an answer
    // from the wrong cooler shows.
    first->SetVersion(1, 4);
    second->SetVersion(1, 5);
    Sweep sweep = OpenEvery();
    ASSERT_EQ(sweep.coolers.size(), 2u);
    // Must come after the first sweep. That sweep would hold it otherwise, and Open would find no
    // free cooler.
    AddNamedCooler(0x7A4D, "1-3", "C")->SetVersion(1, 6);
    Result<Link> one = Open();
    ASSERT_FALSE(one.Failed());
    Sweep again = OpenEvery();
    EXPECT_TRUE(again.coolers.empty());
    EXPECT_TRUE(sweep.coolers[0].IsOpen());
    EXPECT_TRUE(sweep.coolers[1].IsOpen());
    EXPECT_TRUE(one.value.IsOpen());
    EXPECT_EQ(sweep.coolers[0].FirmwareVersionNumber().value, 14);
    EXPECT_EQ(sweep.coolers[1].FirmwareVersionNumber().value, 15);
    again.coolers.clear();
    // Closing the station's links must not close the program's, which is asked for its version
    // once more.
    sweep.coolers.clear();
    EXPECT_TRUE(one.value.IsOpen());
    EXPECT_EQ(one.value.FirmwareVersionNumber().value, 16);
}

// The program's link is named as a sweep's are, so that a sweep it runs meanwhile can tell the
// cooler it finds held by the program itself from one another program holds.
TEST_F(OpenEveryTest, TheProgramsLinkIsNamedByTheCoolerItHolds) {
    bus.AddDevice(CoolerSpec(0x7A54)); // no cooler
    AddNamedCooler(0x7A52, "1-3", "C");
    const Result<Link> one = Open();
    ASSERT_FALSE(one.Failed());
    EXPECT_EQ(one.value.Node(), bus.Device(1).Path());
    EXPECT_EQ(one.value.Port(), "1-3");
    EXPECT_EQ(one.value.Serial(), "C");
    const Sweep sweep = OpenEvery();
    // The sweep's one refusal is the cooler that `one` holds itself. The equal nodes are what lets
    // a caller recognise it.
    ASSERT_EQ(sweep.refused.size(), 1u);
    EXPECT_EQ(sweep.refused[0].node, one.value.Node());
}

// Four coolers, of which one opens and three are refused for different reasons. The refusals come
// in the product table's order, each with the node it is about.
TEST_F(OpenEveryTest, CoolersThatStayClosedAreToldWithTheirNodes) {
    AddNamedCooler(0x7A4D, "1-1", "A");
    DeviceTraits shortReports = CoolerSpec(0x7A4D);
    shortReports.outputReportLength = 64;
    bus.AddDevice(shortReports);
    AddNamedCooler(0x7A52, "1-3", "C");
    bus.Device(2).RefuseHold(OrvikSim::PlatformError(EBUSY));
    AddNamedCooler(0x7A53, "1-4", "D");
    bus.Device(3).RefuseOpen(OrvikSim::PlatformError(EACCES));
    const Sweep sweep = OpenEvery();
    ASSERT_EQ(sweep.coolers.size(), 1u);
    EXPECT_EQ(sweep.coolers[0].Port(), "1-1");
    ASSERT_EQ(sweep.refused.size(), 3u);
    EXPECT_EQ(sweep.refused[0].step, FailedStep::ReportLength);
    EXPECT_EQ(sweep.refused[0].value, 64);
    EXPECT_EQ(sweep.refused[0].node, bus.Device(1).Path());
    EXPECT_EQ(sweep.refused[1].step, FailedStep::OpenRefused);
    EXPECT_EQ(sweep.refused[1].error, OrvikSim::PlatformError(EBUSY));
    // What `value` holds depends on the step: the product ID for a refused open, the length for a
    // wrong report length.
    EXPECT_EQ(sweep.refused[1].value, 0x7A52);
    EXPECT_EQ(sweep.refused[1].node, bus.Device(2).Path());
    EXPECT_EQ(sweep.refused[2].error, OrvikSim::PlatformError(EACCES));
    EXPECT_EQ(sweep.refused[2].node, bus.Device(3).Path());
    // The cooler with short reports must have been closed again after its length was read.
    EXPECT_EQ(bus.OpenHandles(), 1);
}

// Two links upload on two threads at once, each package whole to its own cooler.
TEST_F(OpenEveryTest, TwoLinksUploadAtOnceEachToItsOwnCooler) {
    const auto first = AddNamedCooler(0x7A4D, "1-1", "A");
    const auto second = AddNamedCooler(0x7A4D, "1-2", "B");
    Sweep sweep = OpenEvery();
    ASSERT_EQ(sweep.coolers.size(), 2u);
    const std::filesystem::path folder = ::testing::TempDir();
    std::vector<std::filesystem::path> paths;
    for (int i = 0; i < 2; ++i) {
        paths.push_back(folder / ("open-every-" + std::to_string(i) + ".pkg"));
        std::FILE* file = std::fopen(paths.back().string().c_str(), "wb");
        ASSERT_NE(file, nullptr);
        // 5000 and 5777 bytes, so that packages swapped between the coolers already differ in
        // size.
        for (int b = 0; b < 5000 + i * 777; ++b) {
            // The factor is 3 for one file and 4 for the other: byte 10 is 30 in the first and 40
            // in the second. A piece that went to the wrong cooler therefore shows.
            std::fputc((b * (i + 3)) & 0xFF, file);
        }
        std::fclose(file);
    }
    // Sized before the threads start, so that each writes its own element and the vector never
    // grows under them.
    std::vector<Failure> ends(2);
    {
        std::vector<std::thread> uploads;
        for (std::size_t i = 0; i < 2; ++i) {
            // The index is captured by value because the loop changes it while the thread runs.
            // What is captured by reference outlives the threads, which are joined below.
            uploads.emplace_back([&, i] {
                PackageFile package(paths[i]);
                ends[i] = sweep.coolers[i].Upload(package, "ITEPKG03.PKG", 0x02, {});
            });
        }
        for (std::thread& upload : uploads) {
            // Results and stored packages may be read only after both joins. A thread destroyed
            // without a join would also end the program.
            upload.join();
        }
    }
    const std::shared_ptr<OrvikSim::SimCooler> coolers[] = {first, second};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(ends[i].Failed()) << Describe(ends[i]);
        const auto stored = coolers[i]->Package();
        ASSERT_TRUE(stored.has_value());
        ASSERT_EQ(stored->bytes.size(), 5000u + i * 777u);
        for (std::size_t b = 0; b < stored->bytes.size(); ++b) {
            ASSERT_EQ(stored->bytes[b], (b * (i + 3)) & 0xFF) << b;
        }
        EXPECT_TRUE(coolers[i]->Violations().empty());
        std::filesystem::remove(paths[i]);
    }
}

} // namespace
} // namespace CoolerTest
