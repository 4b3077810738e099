// The device check: what the banner says and whether "Begin" is enabled for each cooler, and
// what the check tells about a cooler that does not open.
#include "FlowTestSupport.h"

#include <flow/FlowCheck.h>
#include <flow/FlowTexts.h>

#include <chrono>
#include <ostream>
#include <system_error>

namespace flowtest {
namespace {

using Flow::Access;

// Refused fails the open itself and Held the hold on the device; the check reports both as
// OpenRefused, and the error code decides the access. NarrowReports is a cooler whose output
// reports have a length of 64.
enum class Setup { None, Cooler, Refused, Held, NarrowReports };

struct CheckCase {
    const char* name;
    Setup setup;
    std::uint16_t productId;
    // Left at 0 where the cooler is refused or held, since no version is read from it.
    std::uint8_t major;
    std::uint8_t minor;
    int openError; // for Setup::Refused; the hold's error for Setup::Held
    Access access;
    const char* status;
    // Two for a cooler that is offered the update, one for a cooler that is already newest, none
    // where the check fails.
    int versionQueries;
};

const CheckCase kCheckCases[] = {
    {"NoCooler", Setup::None, 0, 0, 0, 0, Access::Absent, "Device was not found.", 0},
    {"F1_5", Setup::Cooler, 0x7A4D, 1, 5, 0, Access::Ready, "Flash firmware F1.5 to F1.6", 2},
    {"F1_6", Setup::Cooler, 0x7A4D, 1, 6, 0, Access::Ready, "Firmware was newest.", 1},
    {"F2_0", Setup::Cooler, 0x7A52, 2, 0, 0, Access::Ready, "Firmware was newest.", 1},
    // 1 x 10 + 10 = 20: newer than F1.6 by the version rule.
    {"F1_10", Setup::Cooler, 0x7A53, 1, 10, 0, Access::Ready, "Firmware was newest.", 1},
    {"F0_9", Setup::Cooler, 0x7A4D, 0, 9, 0, Access::Ready, "Flash firmware F0.9 to F1.6", 2},
    {"NoPermission", Setup::Refused, 0x7A52, 0, 0, kDenied, Access::NoPermission,
     "No permission to open the cooler.", 0},
#if defined(_WIN32)
    {"DeviceBusy", Setup::Refused, 0x7A4D, 0, 0, ERROR_BUSY, Access::Busy,
     "The cooler is in use by another program.", 0},
    {"HeldByAnotherUser", Setup::Held, 0x7A4D, 0, 0, ERROR_LOCK_VIOLATION, Access::Busy,
     "The cooler is in use by another program.", 0},
#else
    {"NotPermitted", Setup::Refused, 0x7A4D, 0, 0, EPERM, Access::NoPermission,
     "No permission to open the cooler.", 0},
#endif
    {"Busy", Setup::Held, 0x7A53, 0, 0, kHeld, Access::Busy,
     "The cooler is in use by another program.", 0},
    {"OtherOpenError", Setup::Refused, 0x7A4D, 0, 0, kOtherOpenError, Access::Unusable,
     "Device was not found.", 0},
    {"ReportLengthNotTheProtocols", Setup::NarrowReports, 0x7A4D, 1, 5, 0, Access::Unusable,
     "Device was not found.", 0},
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as raw bytes.
void PrintTo(const CheckCase& c, std::ostream* out) {
    *out << c.name;
}

// FlowTest is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CheckOutcomeTest : public FlowTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckOutcomeTest, StatusBeginAndVersionFollowTheCooler) {
    const CheckCase& c = GetParam();
    switch (c.setup) {
    case Setup::None:
        break;
    case Setup::Cooler:
        AddCooler(c.major, c.minor, c.productId);
        break;
    case Setup::Refused:
        // A working F1.5 cooler apart from the refusal, so nothing but the refusal can account for
        // the result.
        AddCooler(1, 5, c.productId);
        bus.Device(0).RefuseOpen(c.openError);
        break;
    case Setup::Held:
        AddCooler(1, 5, c.productId);
        bus.Device(0).RefuseHold(c.openError);
        break;
    case Setup::NarrowReports: {
        OrvikSim::CoolerConfig config;
        config.outputReportLength = 64;
        // Added through the simulator directly, because the report length has to be set in the
        // config. The row's version is not used here.
        OrvikSim::AddCooler(bus, c.productId, config);
        break;
    }
    }

    // The result owns the open link, and the state below is a reference into it, so it has to live
    // until the last expectation.
    const Flow::CoolerCheck check = Flow::CheckCooler(Flow::Detail::Banner, {});
    const Flow::CoolerState& state = check.state;

    EXPECT_EQ(state.access, c.access);
    EXPECT_EQ(state.status, c.status);
    EXPECT_EQ(state.BeginEnabled(), c.access == Access::Ready);
    EXPECT_EQ(Writes(kVersionQuery), c.versionQueries);
    EXPECT_EQ(Writes(kFreeStorageQuery), 0) << "the banner does not ask for the free space";
    if (c.access == Access::Ready) {
        EXPECT_EQ(state.productId, c.productId);
        EXPECT_EQ(state.version, c.major * 10 + c.minor);
        EXPECT_EQ(state.failure.step, Cooler::FailedStep::None);
        EXPECT_TRUE(check.cooler.IsOpen()) << "the cooler stays open for the job";
        // Exactly one handle: the check leaves no second one behind from its own queries.
        EXPECT_EQ(bus.OpenHandles(), 1);
    } else {
        EXPECT_NE(state.failure.step, Cooler::FailedStep::None);
        EXPECT_FALSE(check.cooler.IsOpen());
        // A check that fails closes whatever it had opened before it returns.
        EXPECT_EQ(bus.OpenHandles(), 0);
    }
    // The error must arrive unchanged, with the node it belongs to, since the log line is built
    // from both. For the other failures it is enough that some step is named.
    if (c.setup == Setup::Refused || c.setup == Setup::Held) {
        EXPECT_EQ(state.failure.step, Cooler::FailedStep::OpenRefused);
        EXPECT_EQ(state.failure.error, c.openError);
        EXPECT_EQ(state.failure.node, bus.Device(0).Path());
    }
}

// The case name becomes part of the test name, where GoogleTest takes only letters, digits and
// underscores and wants no duplicates; hence F1_5 and not F1.5.
INSTANTIATE_TEST_SUITE_P(Coolers, CheckOutcomeTest, ::testing::ValuesIn(kCheckCases),
                         [](const auto& param) { return std::string(param.param.name); });

// The line names the refused cooler's node, so the user knows which one to look at (ls -l,
// getfacl on Linux).
TEST_F(FlowTest, ARefusedCoolerIsLoggedWithItsNodeAndWhatTheUserCanDo) {
    AddCooler(1, 5, 0x7A52);
    bus.Device(0).RefuseOpen(kDenied);
    const std::string node = bus.Device(0).Path();
    // Other HID nodes are usually not the user's either; the line names the cooler's alone.
    OrvikSim::DeviceTraits keyboard;
    keyboard.vendorId = 0x046D;
    bus.AddDevice(keyboard).RefuseOpen(kDenied);
    LogLines permission;
    Flow::CheckCooler(Flow::Detail::Banner, permission.Sink());
    // The platform's own words for the code: strerror's on Linux, the system message on Windows.
    const std::string denied = std::system_category().message(kDenied);
    // Each platform's own advice: Linux grants access by a udev rule, Windows refuses a cooler
    // that another program holds.
#if defined(_WIN32)
    const std::vector<std::string> advice = {node + " could not be opened: " + denied,
                                             "close the other program"};
#else
    const std::vector<std::string> advice = {node + " could not be opened: " + denied,
                                             "70-orvik-cooler.rules", "replug", "plugdev"};
#endif
    EXPECT_TRUE(permission.Has(Flow::Severity::Warning, advice)) << permission.Text();
    EXPECT_EQ(permission.Text().find(bus.Device(1).Path()), std::string::npos) << permission.Text();

    bus.Device(0).RefuseOpen(0);
    bus.Device(0).RefuseHold(kHeld);
    LogLines busy;
    Flow::CheckCooler(Flow::Detail::Banner, busy.Sink());
    EXPECT_TRUE(busy.Has(Flow::Severity::Warning,
                         {node, std::system_category().message(kHeld), "another program holds it"}))
        << busy.Text();
#if defined(_WIN32)
    // The lock of a program of another Windows user: busy all the same, with its own cause.
    bus.Device(0).RefuseHold(ERROR_LOCK_VIOLATION);
    LogLines otherUser;
    Flow::CheckCooler(Flow::Detail::Banner, otherUser.Sink());
    EXPECT_TRUE(otherUser.Has(Flow::Severity::Warning,
                              {node, "(33)", "belongs to a program of another Windows user"}))
        << otherUser.Text();
#endif

    bus.Device(0).Unplug();
    LogLines absent;
    Flow::CheckCooler(Flow::Detail::Banner, absent.Sink());
    EXPECT_TRUE(absent.Has(Flow::Severity::Detail, {"no cooler present"})) << absent.Text();
    EXPECT_FALSE(absent.Has(Flow::Severity::Warning, {})) << "no cooler is no fault";
}

TEST_F(FlowTest, FullDetailReadsTheVersionTextAndTheFreeSpace) {
    const auto cooler = AddCooler(1, 6);
    cooler->SetFreeStorage(123456789);
    // Only the state is kept: the rest of the result, with the open link, goes at the end of this
    // statement.
    const Flow::CoolerState state = Flow::CheckCooler(Flow::Detail::Full, {}).state;
    EXPECT_EQ(state.status, "Firmware was newest.");
    EXPECT_EQ(state.versionText, "F1.6");
    ASSERT_TRUE(state.freeStorage.has_value());
    EXPECT_EQ(*state.freeStorage, 123456789u);
}

// The check asks the version twice where the first answer says an update is due. Whatever
// reached it, the state's number, text, verdict and banner come from one reply: the last that
// came, or none.
struct VersionReplyCase {
    const char* name;
    std::uint8_t minor; // of firmware 1.x
    Flow::Detail detail;
    int lateReplyMs;                // the first reply comes this late; 0: on time
    std::vector<int> refusedWrites; // the writes the bus refuses, 1 the first
    bool told;
    int version;
    const char* versionText;
    bool newest;
    const char* status;
};

const VersionReplyCase kVersionReplyCases[] = {
    {"LateFirstReplyOfTheNewest",
     6,
     Flow::Detail::Banner,
     1500,
     {},
     true,
     16,
     "F1.6",
     true,
     "Firmware was newest."},
    {"RefusedFirstQueryOfTheNewest",
     6,
     Flow::Detail::Banner,
     0,
     {1},
     true,
     16,
     "F1.6",
     true,
     "Firmware was newest."},
    {"RefusedSecondQuery",
     5,
     Flow::Detail::Full,
     0,
     {2},
     true,
     15,
     "F1.5",
     false,
     "Flash firmware F1.5 to F1.6"},
    {"NeverTold",
     6,
     Flow::Detail::Full,
     0,
     {1, 2},
     false,
     0,
     "F0.0",
     false,
     "Flash firmware F0.0 to F1.6"},
};

void PrintTo(const VersionReplyCase& c, std::ostream* out) {
    *out << c.name;
}

class VersionReplyTest : public FlowTest, public ::testing::WithParamInterface<VersionReplyCase> {};

TEST_P(VersionReplyTest, NumberTextAndVerdictComeFromOneReply) {
    const VersionReplyCase& c = GetParam();
    const auto cooler = AddCooler(1, c.minor);
    cooler->DelayReplies(c.lateReplyMs > 0 ? 1 : 0, std::chrono::milliseconds(c.lateReplyMs));
    for (const int write : c.refusedWrites) {
        bus.FailNth(OrvikSim::Op::Write, write);
    }
    const Flow::CoolerState state = Flow::CheckCooler(c.detail, {}).state;
    EXPECT_EQ(state.access, Access::Ready);
    EXPECT_EQ(!state.versionFailure.Failed(), c.told) << Cooler::Describe(state.versionFailure);
    EXPECT_EQ(state.version, c.version);
    EXPECT_EQ(state.versionText, c.versionText);
    EXPECT_EQ(state.newest, c.newest);
    EXPECT_EQ(state.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Replies, VersionReplyTest, ::testing::ValuesIn(kVersionReplyCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(FlowTest, AnUnansweredFreeSpaceQueryLeavesTheFreeSpaceUnknown) {
    const auto cooler = AddCooler(1, 5);
    // The third report is the free-space query: the cooler falls silent before it.
    bus.Device(0).SetModel(
        std::make_shared<ReportHook>(cooler, 3, [&cooler] { cooler->SetSilent(true); }));
    LogLines log;
    const Flow::CoolerState state = Flow::CheckCooler(Flow::Detail::Full, log.Sink()).state;
    // Free space is extra information: without it the cooler is still ready, and the version text
    // read before the silence is kept.
    EXPECT_EQ(state.access, Access::Ready);
    EXPECT_EQ(state.versionText, "F1.5");
    // Unknown must stay apart from zero, which would mean a card with no room left.
    EXPECT_FALSE(state.freeStorage.has_value());
    EXPECT_TRUE(log.Has(Flow::Severity::Warning, {"free-storage query failed", "no reply"}))
        << log.Text();
}

// Every cooler, two of one product among them, each named as the station names it.
TEST_F(FlowTest, EveryCoolerIsCheckedInTurnAndNoneStaysOpen) {
    const auto first = AddCooler(1, 5, 0x7A4D);
    first->SetFreeStorage(5000);
    AddCooler(1, 5, 0x7A53);
    bus.Device(1).RefuseHold(kHeld);
    OrvikSim::DeviceTraits mouse;
    mouse.vendorId = 0x046D;
    bus.AddDevice(mouse);
    AddCooler(1, 6, 0x7A4D);

    const std::vector<Flow::CheckedCooler> coolers = Flow::CheckEveryCooler({});

    ASSERT_EQ(coolers.size(), 3u) << "0x7A52 is not present";
    EXPECT_EQ(coolers[0].state.productId, 0x7A4Du);
    EXPECT_EQ(coolers[0].state.access, Access::Ready);
    EXPECT_EQ(coolers[0].state.versionText, "F1.5");
    EXPECT_EQ(coolers[0].state.freeStorage, std::optional<std::uint64_t>(5000));
    EXPECT_EQ(coolers[0].names.port, "1-1");
    EXPECT_EQ(coolers[0].names.node, bus.Device(0).Path());
    EXPECT_EQ(coolers[1].state.productId, 0x7A4Du);
    EXPECT_EQ(coolers[1].state.versionText, "F1.6");
    EXPECT_EQ(coolers[1].names.port, "1-4");
    // A cooler that did not open comes after those that did, named all the same.
    EXPECT_EQ(coolers[2].state.productId, 0x7A53u);
    EXPECT_EQ(coolers[2].state.access, Access::Busy);
    EXPECT_EQ(coolers[2].names.port, "1-2");
    EXPECT_EQ(coolers[2].names.node, bus.Device(1).Path());
    EXPECT_EQ(bus.OpenHandles(), 0);
}

// The program holds the cooler its device check opened: a look at every cooler made meanwhile
// finds that one held, as busy as if another program held it, unless it is told which it is.
TEST_F(FlowTest, TheCoolerTheCallerHoldsIsTakenAsItsCheckFoundIt) {
    AddCooler(1, 5, 0x7A52);
    AddCooler(1, 6, 0x7A53)->SetFreeStorage(7000);
    Flow::CoolerCheck own = Flow::CheckCooler(Flow::Detail::Banner, {});
    ASSERT_TRUE(own.cooler.IsOpen());
    ASSERT_EQ(own.cooler.Node(), bus.Device(0).Path());

    const std::vector<Flow::CheckedCooler> unaware = Flow::CheckEveryCooler({});
    ASSERT_EQ(unaware.size(), 2u);
    EXPECT_EQ(unaware[1].state.access, Access::Busy) << "the fault a held cooler shows";

    LogLines log;
    const Flow::HeldCooler held{{own.cooler.Port(), own.cooler.Serial(), own.cooler.Node()},
                                own.state};
    bus.ClearEvents();
    const std::vector<Flow::CheckedCooler> coolers = Flow::CheckEveryCooler(log.Sink(), held);
    ASSERT_EQ(coolers.size(), 2u);
    EXPECT_EQ(coolers[0].state.productId, 0x7A53u);
    EXPECT_EQ(coolers[0].state.freeStorage, std::optional<std::uint64_t>(7000));
    EXPECT_EQ(coolers[1].names.node, bus.Device(0).Path());
    EXPECT_EQ(coolers[1].names.port, own.cooler.Port());
    EXPECT_EQ(coolers[1].state.access, Access::Ready);
    EXPECT_EQ(coolers[1].state.status, own.state.status);
    EXPECT_FALSE(log.Has(Flow::Severity::Warning, {"busy"})) << log.Text();
    for (const OrvikSim::Event& event : EventsOf(OrvikSim::Event::Kind::Write)) {
        EXPECT_NE(event.position, 0u) << "the held cooler is asked nothing";
    }
    EXPECT_TRUE(own.cooler.IsOpen());
    own.cooler.Close();
}

} // namespace
} // namespace flowtest
