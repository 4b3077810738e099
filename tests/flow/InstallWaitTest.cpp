// The cooler's identity across its reset, the rule of an install, and the wait for the cooler to
// come back, on the simulated bus.
#include "FlowTestSupport.h"

#include <flow/FlowInstall.h>
#include <flow/FlowTexts.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Table tests call the identity and install decisions directly, and fixture tests then run the
// whole wait against a bus that changes under it. In most fixture tests the wait runs on its own
// thread while the test's thread unplugs and plugs coolers, and the outcome is read after the
// join. Each of them needs a cooler plugged first, because the record of the flashed cooler takes
// its device path from position 0. The pauses between bus steps give the wait time to look at each
// state, so their lengths matter to what is tested.
struct IdentityCase {
    const char* what;
    Flow::CoolerNames flashed; // port, serial, node
    Flow::CoolerNames candidate;
    unsigned int candidateProduct;
    // How many coolers of the product are present. It decides the result just in the rows with
    // neither serial nor port, where 1 gives a match and 2 is ambiguous.
    std::size_t presentOfProduct;
    bool same;
};

// The first name the flashed cooler had settles the matter, with no falling back to a weaker one.
// With serial SN1 known, a candidate on the same port without a serial is refused, and with port
// 1-1 known, a lone cooler on 1-2 is refused too. A match by port or by being alone also needs the
// same product.
TEST(CoolerIdentity, IsKnownBySerialElsePortElseLoneProduct) {
    const IdentityCase cases[] = {
        {"same serial, another port", {"1-1", "SN1", "a"}, {"2-4", "SN1", "b"}, 0x7A4D, 3, true},
        {"another serial, same port", {"1-1", "SN1", "a"}, {"1-1", "SN2", "a"}, 0x7A4D, 1, false},
        {"serial gone, same port", {"1-1", "SN1", "a"}, {"1-1", "", "a"}, 0x7A4D, 1, false},
        {"no serial, same port", {"1-1", "", "a"}, {"1-1", "", "b"}, 0x7A4D, 2, true},
        {"no serial, another port", {"1-1", "", "a"}, {"1-2", "", "a"}, 0x7A4D, 1, false},
        {"no serial, same port, other product",
         {"1-1", "", "a"},
         {"1-1", "", "a"},
         0x7A52,
         1,
         false},
        {"no names, alone of its product", {"", "", "a"}, {"", "", "b"}, 0x7A4D, 1, true},
        {"no names, two of its product", {"", "", "a"}, {"", "", "a"}, 0x7A4D, 2, false},
        {"no names, alone of another product", {"", "", "a"}, {"", "", "a"}, 0x7A53, 1, false},
    };
    for (const IdentityCase& c : cases) {
        Flow::FlashedCooler flashed;
        // Fixed for all rows, so a row with another candidateProduct, such as 0x7A52, stands for a
        // different product.
        flashed.productId = 0x7A4D;
        flashed.names = c.flashed;
        EXPECT_EQ(Flow::IsSameCooler(flashed, c.candidate, c.candidateProduct, c.presentOfProduct),
                  c.same)
            << c.what;
    }
}

// With 16 as the newest version, an unchanged version counts as installed at 16 but not at 15 or
// 10, and a changed one counts in either direction. 16 to 16 must pass because reinstalling the
// newest leaves no difference to see.
TEST(InstallRule, NewestOrChangedIsInstalled) {
    const struct {
        int before;
        int after;
        bool installed;
    } cases[] = {
        {15, 16, true},  // the newest
        {16, 16, true},  // the newest again: a package of the same version
        {15, 17, true},  // later than the newest known
        {14, 15, true},  // changed, below the newest
        {15, 14, true},  // changed downwards: another package was installed
        {15, 15, false}, // the same, below the newest
        {10, 10, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Flow::IsInstalled(c.before, c.after), c.installed)
            << c.before << " -> " << c.after;
    }
}

// Pins the exact wording, and keeps apart a cooler that came back unchanged from one that still
// runs its old version.
TEST(InstallTexts, NameTheVersion) {
    EXPECT_EQ(Flow::InstalledText("F1.6"), "The cooler now runs F1.6: the package was installed.");
    EXPECT_EQ(Flow::NotInstalledText("F1.5"),
              "The cooler came back with F1.5: the package was not installed.");
    EXPECT_EQ(Flow::StillRunsText("F1.5"),
              "The cooler still runs F1.5: the package was not installed.");
}

// Plays the cooler's reset on the simulated bus while the wait under test watches it, and collects
// the wait's log lines for the checks.
class InstallWaitTest : public flowtest::FlowTest {
protected:
    // A cooler of firmware 1.<minor> on port 1-1 with serial `serial`.
    OrvikSim::SimDevice& Plug(std::uint8_t minor, const std::string& serial,
                              const std::string& port = "1-1") {
        OrvikSim::CoolerConfig config;
        config.minor = minor;
        OrvikSim::DeviceTraits traits;
        traits.port = port;
        traits.serial = serial;
        return bus.AddDevice(traits, std::make_shared<OrvikSim::SimCooler>(config));
    }

    // The cooler at position 0 as the flash job saw it.
    Flow::FlashedCooler Flashed() {
        Flow::FlashedCooler flashed;
        flashed.productId = 0x7A4D;
        // The path is read from the bus, while port and serial are fixed, so the cooler at
        // position 0 has to be plugged as SIM1 on 1-1 for this record to describe it.
        flashed.names = {"1-1", "SIM1", bus.Device(0).Path()};
        // 15 and F1.5 both stand for firmware 1.5, which matches the Plug(5, ...) that opens each
        // test.
        flashed.versionBefore = 15;
        flashed.versionTextBefore = "F1.5";
        return flashed;
    }

    // Runs the wait on a thread of its own while `reset` plays the cooler's side.
    Flow::InstallOutcome WaitWhile(const std::function<void()>& reset,
                                   std::chrono::milliseconds bound = 5s,
                                   const std::atomic<bool>* cancel = nullptr) {
        // Taken before the thread starts and before `reset` runs, so it holds the device path from
        // before the reset.
        const Flow::FlashedCooler flashed = Flashed();
        Flow::InstallOutcome outcome;
        std::thread waiter([&] {
            outcome = Flow::WaitForInstall(flashed, bound, {log.Sink(), cancel});
        });
        reset();
        // The waiter writes `outcome` by reference, so it may be read only after this join. Time
        // spent in `reset` runs alongside the wait and uses up its bound.
        waiter.join();
        return outcome;
    }

    // Written from the waiting thread through its sink, which takes the lock inside LogLines.
    flowtest::LogLines log;
};

TEST_F(InstallWaitTest, CoolerBackWithTheNewestIsInstalled) {
    Plug(5, "SIM1");
    const Flow::InstallOutcome outcome = WaitWhile([&] {
        std::this_thread::sleep_for(250ms);
        bus.Device(0).Unplug();
        // Leaves the port empty long enough for a look to find the cooler missing, which the "went
        // away" line checked below depends on.
        std::this_thread::sleep_for(250ms);
        Plug(6, "SIM1");
    });
    EXPECT_EQ(outcome.end, Flow::InstallEnd::Installed);
    EXPECT_EQ(outcome.Installed(), std::optional<bool>(true));
    EXPECT_EQ(outcome.versionAfter, 16);
    EXPECT_EQ(outcome.versionTextAfter, "F1.6");
    // The two 250 ms pauses before the cooler returns add up to this minimum.
    EXPECT_GE(outcome.waited, 500ms);
    EXPECT_TRUE(log.Has(Flow::Severity::Info, {"went away"})) << log.Text();
}

TEST_F(InstallWaitTest, CoolerBackWithTheSameVersionIsNotInstalled) {
    Plug(5, "SIM1");
    const Flow::InstallOutcome outcome = WaitWhile([&] {
        bus.Device(0).Unplug();
        std::this_thread::sleep_for(250ms);
        Plug(5, "SIM1");
    });
    EXPECT_EQ(outcome.end, Flow::InstallEnd::NotInstalled);
    // A definite false, since the version was read and is still 15. Ends that leave the version
    // unknown give nullopt instead.
    EXPECT_EQ(outcome.Installed(), std::optional<bool>(false));
    EXPECT_EQ(outcome.versionTextAfter, "F1.5");
    EXPECT_EQ(Flow::InstallOutcomeText(outcome),
              "The cooler came back with F1.5: the package was not installed.");
}

// A reset faster than the wait's looks: the cooler is seen again on another device path.
TEST_F(InstallWaitTest, ResetBetweenTwoLooksIsSeenByTheNewPath) {
    Plug(5, "SIM1");
    // Recorded before the unplugging. Both bus steps are over when the wait starts, so it never
    // finds the cooler absent, and with port and serial unchanged the path is what tells of the
    // reset.
    const Flow::FlashedCooler flashed = Flashed();
    bus.Device(0).Unplug();
    Plug(6, "SIM1");
    const Flow::InstallOutcome outcome = Flow::WaitForInstall(flashed, 2s, {log.Sink(), nullptr});
    EXPECT_EQ(outcome.end, Flow::InstallEnd::Installed);
}

TEST_F(InstallWaitTest, AnotherCoolerArrivingIsNotTakenForTheFlashedOne) {
    Plug(5, "SIM1");
    const Flow::InstallOutcome outcome = WaitWhile([&] {
        bus.Device(0).Unplug();
        std::this_thread::sleep_for(250ms);
        Plug(6, "SIM2", "1-1"); // the same port, another cooler
        // Time for the wait to look at SIM2 and, if it went by port, to accept it. SIM2 runs 1.6
        // and would end as Installed, whereas SIM1 returns with 1.5, so the end shows which cooler
        // was asked.
        std::this_thread::sleep_for(400ms);
        Plug(5, "SIM1", "1-3");
    });
    EXPECT_EQ(outcome.end, Flow::InstallEnd::NotInstalled);
    EXPECT_EQ(outcome.versionTextAfter, "F1.5");
}

TEST_F(InstallWaitTest, CoolerThatStaysIsNotBackAfterTheBound) {
    Plug(5, "SIM1");
    // Nothing happens on the bus: the old cooler stays on its old path, which must not pass for a
    // return.
    const Flow::InstallOutcome outcome = WaitWhile([] {}, 400ms);
    EXPECT_EQ(outcome.end, Flow::InstallEnd::NotBack);
    // Without a return the result is unknown, not a failed install.
    EXPECT_EQ(outcome.Installed(), std::nullopt);
    EXPECT_GE(outcome.waited, 400ms);
    EXPECT_LT(outcome.waited, 5s);
}

TEST_F(InstallWaitTest, CoolerThatNeverComesBackIsNotBack) {
    Plug(5, "SIM1");
    const Flow::InstallOutcome outcome = WaitWhile([&] { bus.Device(0).Unplug(); }, 400ms);
    EXPECT_EQ(outcome.end, Flow::InstallEnd::NotBack);
}

TEST_F(InstallWaitTest, CoolerBackWithoutAnsweringToldNoVersion) {
    Plug(5, "SIM1");
    const Flow::InstallOutcome outcome = WaitWhile([&] {
        bus.Device(0).Unplug();
        std::this_thread::sleep_for(250ms);
        OrvikSim::CoolerConfig config;
        OrvikSim::DeviceTraits traits;
        traits.port = "1-1";
        traits.serial = "SIM1";
        auto silent = std::make_shared<OrvikSim::SimCooler>(config);
        // Set before the cooler joins the bus, so the wait cannot get an answer from it first.
        // Port and serial match, so it is still recognised as the flashed one.
        silent->SetSilent(true);
        bus.AddDevice(traits, silent);
    });
    EXPECT_EQ(outcome.end, Flow::InstallEnd::NoAnswer);
    EXPECT_EQ(outcome.Installed(), std::nullopt);
    EXPECT_TRUE(outcome.failure.Failed());
    EXPECT_TRUE(log.Has(Flow::Severity::Warning, {"version query after the reset failed"}))
        << log.Text();
}

// A node that goes away as it is asked its version was one being destroyed as the cooler reset:
// the wait goes on until the cooler is back for good.
TEST_F(InstallWaitTest, CoolerWhoseNodeGoesAsItIsAskedIsAwaitedAgain) {
    Plug(5, "SIM1");
    const Flow::InstallOutcome outcome = WaitWhile([&] {
        bus.Device(0).Unplug();
        OrvikSim::DeviceTraits traits;
        traits.port = "1-1";
        traits.serial = "SIM1";
        auto passing = std::make_shared<OrvikSim::SimCooler>(OrvikSim::CoolerConfig{});
        passing->VanishAfter(1);
        bus.AddDevice(traits, passing);
        // Holds the test until the wait has really queried this node. Plugging the final cooler
        // earlier could let the wait reach it without ever meeting the vanishing one.
        while (!passing->Vanished()) {
            std::this_thread::sleep_for(10ms);
        }
        std::this_thread::sleep_for(250ms);
        Plug(6, "SIM1");
    });
    EXPECT_EQ(outcome.end, Flow::InstallEnd::Installed);
    EXPECT_EQ(outcome.versionTextAfter, "F1.6");
    EXPECT_TRUE(log.Has(Flow::Severity::Info, {"went away again"})) << log.Text();
}

TEST_F(InstallWaitTest, CoolerBackButRefusedEndsWithTheRefusal) {
    Plug(5, "SIM1");
    const Flow::InstallOutcome outcome = WaitWhile(
        [&] {
            bus.Device(0).Unplug();
            Plug(6, "SIM1").RefuseOpen(flowtest::kDenied);
        },
        600ms);
    // The cooler was seen again, so the end is NoAnswer and not NotBack, and the failed step tells
    // why it could not be asked.
    EXPECT_EQ(outcome.end, Flow::InstallEnd::NoAnswer);
    EXPECT_EQ(outcome.failure.step, Cooler::FailedStep::OpenRefused);
}

TEST_F(InstallWaitTest, CancelEndsTheWait) {
    Plug(5, "SIM1");
    // Atomic because the test's thread sets it while the waiting thread reads it. It outlives the
    // wait, as WaitWhile joins before returning.
    std::atomic<bool> cancel{false};
    const Flow::InstallOutcome outcome = WaitWhile(
        [&] {
            std::this_thread::sleep_for(200ms);
            cancel = true;
        },
        30s, &cancel);
    EXPECT_EQ(outcome.end, Flow::InstallEnd::Cancelled);
    // Far below the 30 s bound, so the cancel must have ended the wait and not the bound.
    EXPECT_LT(outcome.waited, 5s);
}

} // namespace
