// The flash job's lock against suspend and power-off, against logind's stand-in on a private bus
// (with-logind-stand-in.sh): held while the upload runs, gone when it ends however it ends, and
// no obstacle to the upload where the system bus or logind is missing or hangs.
#include "FlowTestSupport.h"
#include "LogindStandIn.h"

#include <flow/FlowCheck.h>
#include <flow/FlowJob.h>
#include <flow/FlowTexts.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>

namespace flowtest {
namespace {

using Flow::JobEnd;

class PowerLockTest : public FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        // Copied into a string at once, because MissingLogindTest replaces the variable later and
        // getenv's pointer need not survive that.
        if (const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
            standIn_ = address;
        }
        ASSERT_FALSE(standIn_.empty()) << "run through with-logind-stand-in.sh";
        ASSERT_TRUE(ListInhibitors().empty()) << "a lock left by another test";
        auto cooler = AddCooler(1, 5);
        cooler->SetFreeStorage(kGiB);
        Flow::CoolerCheck check = Flow::CheckCooler(Flow::Detail::Banner, {});
        ASSERT_EQ(check.state.access, Flow::Access::Ready);
        link_ = std::move(check.cooler);
        cooler_ = cooler;
    }

    void TearDown() override {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", standIn_.c_str(), 1);
        link_.Close();
        FlowTest::TearDown();
    }

    // The hooks point at log_ and cancel_ instead of copying them, so they may be used only while
    // the fixture lives.
    Flow::JobHooks Hooks(const std::string& holder) {
        Flow::JobHooks hooks;
        hooks.log = log_.Sink();
        hooks.powerLockHolder = holder;
        hooks.cancel = &cancel_;
        return hooks;
    }

    std::string standIn_;
    Cooler::Link link_;
    std::shared_ptr<OrvikSim::SimCooler> cooler_;
    LogLines log_;
    std::atomic<bool> cancel_{false};
};

// Report 1 asks the free storage, 2 starts the upload; the data frames follow.
constexpr int kMidUpload = 6;

enum class Stop { None, CoolerFails, Cancelled };

struct LockCase {
    const char* name;
    const char* holder;
    Stop stop;
    JobEnd end;
};

const LockCase kLockCases[] = {
    {"Sent", "OrvikFlasher", Stop::None, JobEnd::Sent},
    {"CoolerFailsAFrame", "orvikflash", Stop::CoolerFails, JobEnd::SendFailed},
    {"Cancelled", "OrvikFlasher", Stop::Cancelled, JobEnd::Cancelled},
    // A caller that names no holder takes no lock.
    {"NoHolder", "", Stop::None, JobEnd::Sent},
};

void PrintTo(const LockCase& c, std::ostream* out) {
    *out << c.name;
}

class UploadLockTest : public PowerLockTest, public ::testing::WithParamInterface<LockCase> {};

// 20 full chunks and 3 bytes make 21 data frames, so report 6, the fourth of them, lies well
// inside the upload.
TEST_P(UploadLockTest, HeldWhileTheUploadRunsAndGoneAfter) {
    const LockCase& c = GetParam();
    const fs::path path = WritePackage(kChunk * 20 + 3);
    std::optional<std::vector<Inhibitor>> during;
    // The hook counts from its installation, after SetUp's device check, so the check's own query
    // is not among its reports. It lists the locks before it passes the report on, while
    // FlashPackage is still sending.
    bus.Device(0).SetModel(std::make_shared<ReportHook>(cooler_, kMidUpload, [&] {
        during = ListInhibitors();
        cancel_ = c.stop == Stop::Cancelled;
    }));
    if (c.stop == Stop::CoolerFails) {
        cooler_->FailWrite(kMidUpload + 1);
    }

    const Flow::JobOutcome outcome = Flow::FlashPackage(link_, path, Hooks(c.holder));

    EXPECT_EQ(outcome.end, c.end) << log_.Text();
    ASSERT_TRUE(during.has_value()) << "the upload ended before report " << kMidUpload;
    if (*c.holder == '\0') {
        EXPECT_TRUE(during->empty());
    } else {
        ASSERT_EQ(during->size(), 1u);
        EXPECT_EQ(during->front().what, "shutdown:sleep");
        EXPECT_EQ(during->front().who, c.holder);
        EXPECT_EQ(during->front().why, Flow::kPowerLockReason);
        EXPECT_EQ(during->front().mode, "block");
    }
    EXPECT_TRUE(InhibitorsGone()) << "the lock outlived the upload";
    // Holds for the case without a holder too: not asking for a lock is not logged as failing to
    // get one.
    EXPECT_FALSE(log_.Has(Flow::Severity::Info, {"without holding off"})) << log_.Text();
}

INSTANTIATE_TEST_SUITE_P(Ends, UploadLockTest, ::testing::ValuesIn(kLockCases),
                         [](const auto& param) { return std::string(param.param.name); });

// A socket that takes connections and never says a word, as a hung bus does.
class SilentSocket {
public:
    explicit SilentSocket(fs::path path)
        : path_(std::move(path)), fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        EXPECT_LT(path_.native().size(), sizeof address.sun_path);
        // At most size - 1 bytes are copied into a zeroed array, so the path stays terminated.
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        // Nobody calls accept: the kernel completes the connection from the backlog, and the
        // client then waits for an answer that does not come.
        EXPECT_EQ(listen(fd_, 4), 0);
    }
    // Closing a bound socket leaves its file behind. The cases share one path per process, so a
    // leftover would make a later bind fail and give the case without a bus something to find.
    ~SilentSocket() {
        close(fd_);
        fs::remove(path_);
    }
    SilentSocket(const SilentSocket&) = delete;
    SilentSocket& operator=(const SilentSocket&) = delete;

private:
    fs::path path_;
    int fd_;
};

enum class Logind {
    NoBus,   // nothing at the bus's address
    Hangs,   // a socket at the address that never answers
    Refuses, // the stand-in answers Inhibit with an error, as logind does for a denied user
};

struct MissingCase {
    const char* name;
    Logind logind;
    const char* why;
};

const MissingCase kMissingCases[] = {
    {"NoSystemBus", Logind::NoBus, "no system bus: No such file or directory"},
    {"BusThatHangs", Logind::Hangs, "logind did not answer within 1000 ms"},
    {"LogindRefuses", Logind::Refuses, "logind gave none: not for this user"},
};

void PrintTo(const MissingCase& c, std::ostream* out) {
    *out << c.name;
}

class MissingLogindTest : public PowerLockTest, public ::testing::WithParamInterface<MissingCase> {
protected:
    void TearDown() override {
        PowerLockTest::TearDown();
        if (GetParam().logind == Logind::Refuses) {
            ResetStandIn();
        }
    }
};

TEST_P(MissingLogindTest, TheUploadGoesOnAndTheLogSaysWhy) {
    const MissingCase& c = GetParam();
    // Short enough for a socket's address, which the test's folder may not be.
    const fs::path socketPath =
        fs::temp_directory_path() / ("orvik-bus-" + std::to_string(ProcessId()));
    // Declared outside the branch so that the socket still listens while FlashPackage runs.
    std::optional<SilentSocket> silent;
    if (c.logind == Logind::Hangs) {
        silent.emplace(socketPath);
    }
    if (c.logind == Logind::Refuses) {
        RefuseInhibit("not for this user");
    } else {
        // For NoBus nothing exists at this path, which gives the "No such file or directory" its
        // case expects; for Hangs the silent socket is there already.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socketPath.string()).c_str(), 1);
    }
    const fs::path path = WritePackage(kChunk * 3);

    const Flow::JobOutcome outcome = Flow::FlashPackage(link_, path, Hooks("orvikflash"));

    EXPECT_EQ(outcome.end, JobEnd::Sent) << log_.Text();
    ExpectStored(*cooler_);
    EXPECT_TRUE(log_.Has(Flow::Severity::Info,
                         {"sending without holding off suspend and power-off", c.why}))
        << log_.Text();
}

INSTANTIATE_TEST_SUITE_P(Missing, MissingLogindTest, ::testing::ValuesIn(kMissingCases),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace flowtest
