// The firmware-version and free-storage queries against the simulated cooler.
#include "ProtocolFixture.h"

#include <chrono>
#include <limits>
#include <string>
#include <thread>

namespace CoolerTest {
namespace {

using OrvikSim::Op;

// Checks how the version and free-storage queries decode the simulated cooler's replies and what
// they return when an exchange fails. A test opens the cooler, sets the answer it will give, calls
// the query and compares the result, in places also the frames written. The version functions
// signal failure only by a zero version, while GetFreeStorage has a bool beside its value.
class DeviceQueriesTest : public ProtocolTest {};

struct VersionCase {
    std::uint8_t major;
    std::uint8_t minor;
    const char* text;
    int number;
};

TEST_F(DeviceQueriesTest, VersionTextAndNumberComeFromReplyBytesTwoAndThree) {
    const auto cooler = OpenSimCooler();
    // The number is major * 10 + minor, so 255.255 gives 2550 + 255 = 2805. It is not unique: 1.10
    // and 2.0 both give 20, and only the text tells them apart.
    const VersionCase cases[] = {
        {1, 6, "F1.6", 16},           {1, 5, "F1.5", 15}, {1, 10, "F1.10", 20}, {2, 0, "F2.0", 20},
        {255, 255, "F255.255", 2805}, {0, 0, "F0.0", 0},  {0, 16, "F0.16", 16},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.text);
        cooler->SetVersion(c.major, c.minor);
        EXPECT_EQ(GetFirmwareVersionNumber(), c.number);
        EXPECT_EQ(GetFirmwareVersionText(), c.text);
    }
}

// Nothing is cached between the two calls: each sends its own query and takes its own reply.
TEST_F(DeviceQueriesTest, EachVersionOperationAsksTheCoolerOnce) {
    const auto cooler = OpenSimCooler();
    GetFirmwareVersionNumber();
    GetFirmwareVersionText();
    const Event query = WriteOf(Report({0x99, 0xD6, 0x00}));
    EXPECT_EQ(EventsOf(Event::Kind::Write), (std::vector<Event>{query, query}));
    EXPECT_EQ(EventsOf(Event::Kind::Read).size(), 2u);
    EXPECT_TRUE(cooler->Violations().empty());
}

TEST_F(DeviceQueriesTest, AFailedVersionExchangeReadsAsZero) {
    const auto cooler = OpenSimCooler();
    cooler->SetVersion(1, 6);
    // Both calls write once, so two failures are armed. The cooler holds 1.6, which means the
    // zeros cannot come from a reply.
    bus.FailNth(Op::Write, 1);
    bus.FailNth(Op::Write, 2);
    EXPECT_EQ(GetFirmwareVersionNumber(), 0);
    EXPECT_EQ(GetFirmwareVersionText(), "F0.0");
}

TEST_F(DeviceQueriesTest, AReplyThatComesTooLateAnswersNoLaterQuery) {
    // A cooler just plugged in answers its first query after the wait has given up.
    const auto cooler = OpenSimCooler();
    cooler->SetVersion(1, 5);
    cooler->SetFreeStorage(std::uint64_t{5'000'000});
    // Only the first reply is held back, until 100 ms after the link stops waiting. Two queries
    // then produce two replies of which one is taken, and the other must be discarded before the
    // storage query or its bytes would be decoded as a size.
    cooler->DelayReplies(1, std::chrono::milliseconds(Cooler::ReplyWaitMs + 100));
    EXPECT_EQ(GetFirmwareVersionNumber(), 0);
    EXPECT_EQ(GetFirmwareVersionText(), "F1.5");
    // By the time "Begin" is pressed the second version reply has long arrived.
    while (bus.Device(0).PendingInput() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::uint64_t free = 0;
    EXPECT_TRUE(GetFreeStorage(free));
    EXPECT_EQ(free, 5'000'000u);
    EXPECT_EQ(bus.Device(0).PendingInput(), 0u);
}

TEST_F(DeviceQueriesTest, AnUnansweredVersionQueryReadsAsZero) {
    const auto cooler = OpenSimCooler();
    cooler->VanishAfter(1);
    EXPECT_EQ(GetFirmwareVersionNumber(), 0);
    EXPECT_EQ(GetFirmwareVersionText(), "F0.0");
}

// count is the number of value bytes the cooler announces, which may differ from the number in
// valueBytes.
struct StorageCase {
    std::string name;
    std::uint8_t count;
    Bytes valueBytes;
    std::uint64_t expected;
};

TEST_F(DeviceQueriesTest, FreeStorageTakesAtMostEightLittleEndianBytes) {
    const auto cooler = OpenSimCooler();
    // The bytes are little-endian: 00 00 10 00 is 0x100000 = 1048576. An n above 8 still uses
    // eight bytes.
    const StorageCase cases[] = {
        {"n = 0 ignores the bytes", 0, {0xFF, 0xFF, 0xFF}, 0},
        {"n = 1", 1, {0x2A, 0xFF}, 0x2A},
        {"n = 4, one MiB", 4, {0x00, 0x00, 0x10, 0x00}, 1048576},
        {"n = 8, all 0xFF", 8, Bytes(8, 0xFF), std::numeric_limits<std::uint64_t>::max()},
        {"n = 12, bytes past the eighth ignored",
         12,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         0x0807060504030201ULL},
        {"n = 255", 255, Bytes(253, 0x11), 0x1111111111111111ULL},
    };
    for (const StorageCase& c : cases) {
        SCOPED_TRACE(c.name);
        cooler->SetFreeStorage(c.count, c.valueBytes);
        // A preset other than any expected value shows that the query writes the result even when
        // it is 0.
        std::uint64_t value = 12345;
        EXPECT_TRUE(GetFreeStorage(value));
        EXPECT_EQ(value, c.expected);
    }
}

TEST_F(DeviceQueriesTest, FreeStorageQueryFrameAndConvenienceValue) {
    const auto cooler = OpenSimCooler();
    cooler->SetFreeStorage(std::uint64_t{0x0123456789ABCDEFULL});
    std::uint64_t value = 0;
    EXPECT_TRUE(GetFreeStorage(value));
    EXPECT_EQ(value, 0x0123456789ABCDEFULL);
    EXPECT_EQ(EventsOf(Event::Kind::Write),
              std::vector<Event>{WriteOf(Report({0x99, 0xFA, 0x45}))});
    EXPECT_TRUE(cooler->Violations().empty());
}

TEST_F(DeviceQueriesTest, AFailedFreeStorageExchangeGivesFalseAndZero) {
    const auto cooler = OpenSimCooler();
    cooler->SetFreeStorage(std::uint64_t{1} << 30);
    cooler->FailWrite(1);
    std::uint64_t value = 12345;
    EXPECT_FALSE(GetFreeStorage(value));
    // The value is cleared on failure as well. A cooler announcing no bytes also gives 0, but with
    // true, so callers need the return value to tell the two apart.
    EXPECT_EQ(value, 0u);
}

// A report that arrives during a query's wait, ahead of the cooler's own reply to it: what byte 1
// holds decides whether it is a stale reply to discard or the reply to take.
struct InterloperCase {
    const char* name;
    std::uint8_t command; // byte 1 of the report that arrives first
    bool taken;
};

TEST_F(DeviceQueriesTest, AReplyNamingAnotherCommandIsDiscardedWithinTheSameWait) {
    const InterloperCase cases[] = {
        {"a version reply", 0xD6, false},     {"an upload start or end", 0xF1, false},
        {"a data frame's echo", 0xF2, false}, {"the query's own command", 0xFA, true},
        {"no command at all", 0x00, true},    {"a byte that is no command", 0x45, true},
    };
    const auto cooler = OpenSimCooler();
    cooler->SetFreeStorage(std::uint64_t{5'000'000});
    for (const InterloperCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Count 1, value 7: what the free space reads as when this report is taken.
        bus.Device(0).QueueInput(Report({0x99, c.command, 0x01, 0x07}),
                                 std::chrono::milliseconds(20));
        const Result<std::uint64_t> free = link.FreeStorage();
        EXPECT_FALSE(free.Failed()) << Describe(free.failure);
        EXPECT_EQ(free.value, c.taken ? 7u : 5'000'000u);
        // A report taken in the cooler's reply's place leaves that reply queued; the next
        // query discards it before it asks.
    }
}

TEST_F(DeviceQueriesTest, AVersionQueryPassesOverALateFreeSpaceReply) {
    const auto cooler = OpenSimCooler();
    cooler->SetVersion(1, 6);
    bus.Device(0).QueueInput(Report({0x99, 0xFA, 0x08, 0x00, 0x00, 0x00, 0x40}),
                             std::chrono::milliseconds(20));
    const Result<std::string> text = link.FirmwareVersionText();
    EXPECT_FALSE(text.Failed()) << Describe(text.failure);
    EXPECT_EQ(text.value, "F1.6");
}

TEST_F(DeviceQueriesTest, ACoolerStreamingStaleRepliesFailsTheQueryWithinItsBound) {
    const auto cooler = OpenSimCooler();
    cooler->SetSilent(true);
    for (int i = 0; i < 2 * Cooler::MaxStaleReports; ++i) {
        bus.Device(0).QueueInput(Report({0x99, 0xD6, 0x01, 0x06}), std::chrono::milliseconds(20));
    }
    const Result<std::uint64_t> free = link.FreeStorage();
    EXPECT_EQ(free.failure.step, FailedStep::Reply);
    EXPECT_EQ(free.value, 0u);
    // The discards stop at the bound: the rest of the stream is still queued.
    EXPECT_EQ(bus.Device(0).PendingInput(), static_cast<std::size_t>(Cooler::MaxStaleReports));
}

TEST_F(DeviceQueriesTest, OnSimulatedTimeTheReplysWaitIsMeasuredOnTheBussClock) {
    const auto cooler = OpenSimCooler();
    cooler->SetVersion(1, 6);
    bus.SetSimulatedTime(true);
    const struct {
        int lateMs;
        bool answered;
    } cases[] = {{0, true}, {Cooler::ReplyWaitMs - 1, true}, {Cooler::ReplyWaitMs + 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lateMs);
        cooler->DelayReplies(1, std::chrono::milliseconds(c.lateMs));
        const auto start = bus.Now();
        const Result<std::string> text = link.FirmwareVersionText();
        EXPECT_EQ(!text.Failed(), c.answered) << Describe(text.failure);
        // The wait ends at the reply, or at its bound when none came within it.
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(bus.Now() - start);
        EXPECT_EQ(waited.count(), c.answered ? c.lateMs : Cooler::ReplyWaitMs);
    }
}

} // namespace
} // namespace CoolerTest
