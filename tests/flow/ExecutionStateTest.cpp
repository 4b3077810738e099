// The flash job's lock against sleep on Windows, against a stand-in for SetThreadExecutionState:
// the system is kept awake from before the start frame to the upload's end however it ends, the
// thread's earlier state comes back, and a refused call does not stop the upload.
#include "ExecutionStateStandIn.h"
#include "FlowTestSupport.h"

#include <flow/FlowCheck.h>
#include <flow/FlowJob.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>

namespace flowtest {
namespace {

using Flow::JobEnd;

// Report 1 asks the free storage, 2 is the start frame; the data frames follow.
constexpr int kStartFrame = 2;
constexpr int kMidUpload = 6;

class ExecutionStateTest : public FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        cooler_ = AddCooler(1, 5);
        cooler_->SetFreeStorage(kGiB);
        Flow::CoolerCheck check = Flow::CheckCooler(Flow::Detail::Banner, {});
        ASSERT_EQ(check.state.access, Flow::Access::Ready);
        link_ = std::move(check.cooler);
    }

    void TearDown() override {
        link_.Close();
        FlowTest::TearDown();
    }

    Flow::JobHooks Hooks(const std::string& holder) {
        Flow::JobHooks hooks;
        hooks.log = log_.Sink();
        hooks.powerLockHolder = holder;
        hooks.cancel = &cancel_;
        return hooks;
    }

    // The state of the test's thread, which runs the job, at three of its reports.
    struct Seen {
        std::optional<unsigned long> atQuery, atStart, midUpload;
    };
    void WatchReports(Seen& seen, std::function<void()> midUpload) {
        bus.Device(0).SetModel(std::make_shared<StateWatch>(
            cooler_, standIn_, std::this_thread::get_id(), seen, std::move(midUpload)));
    }

    // Looks at the job thread's state as reports arrive, and hands them on to the cooler.
    class StateWatch : public OrvikSim::DeviceModel {
    public:
        StateWatch(std::shared_ptr<OrvikSim::SimCooler> cooler,
                   const ExecutionStateStandIn& standIn, std::thread::id job, Seen& seen,
                   std::function<void()> midUpload)
            : cooler_(std::move(cooler)), standIn_(standIn), job_(job), seen_(seen),
              midUpload_(std::move(midUpload)) {}
        int OnOutputReport(OrvikSim::SimDevice& device,
                           const std::vector<std::uint8_t>& report) override {
            ++reports_;
            if (reports_ == 1) {
                seen_.atQuery = standIn_.StateOf(job_);
            } else if (reports_ == kStartFrame) {
                seen_.atStart = standIn_.StateOf(job_);
            } else if (reports_ == kMidUpload) {
                seen_.midUpload = standIn_.StateOf(job_);
                midUpload_();
            }
            return cooler_->OnOutputReport(device, report);
        }

    private:
        std::shared_ptr<OrvikSim::SimCooler> cooler_;
        const ExecutionStateStandIn& standIn_;
        std::thread::id job_;
        Seen& seen_;
        std::function<void()> midUpload_;
        int reports_ = 0;
    };

    ExecutionStateStandIn standIn_;
    Cooler::Link link_;
    std::shared_ptr<OrvikSim::SimCooler> cooler_;
    LogLines log_;
    std::atomic<bool> cancel_{false};
};

enum class Stop { None, CoolerFails, Cancelled };

struct StateCase {
    const char* name;
    const char* holder;
    Stop stop;
    JobEnd end;
};

const StateCase kStateCases[] = {
    {"Sent", "OrvikFlasher", Stop::None, JobEnd::Sent},
    {"CoolerFailsAFrame", "orvikflash", Stop::CoolerFails, JobEnd::SendFailed},
    {"Cancelled", "OrvikFlasher", Stop::Cancelled, JobEnd::Cancelled},
};

void PrintTo(const StateCase& c, std::ostream* out) {
    *out << c.name;
}

class UploadStateTest : public ExecutionStateTest,
                        public ::testing::WithParamInterface<StateCase> {};

TEST_P(UploadStateTest, AwakeFromTheStartFrameToTheEnd) {
    const StateCase& c = GetParam();
    const fs::path path = WritePackage(kChunk * 20 + 3);
    Seen seen;
    WatchReports(seen, [&] { cancel_ = c.stop == Stop::Cancelled; });
    if (c.stop == Stop::CoolerFails) {
        cooler_->FailWrite(kMidUpload + 1);
    }

    const Flow::JobOutcome outcome = Flow::FlashPackage(link_, path, Hooks(c.holder));

    EXPECT_EQ(outcome.end, c.end) << log_.Text();
    // The cooler's checks run before the lock: only an upload holds the system awake.
    EXPECT_EQ(seen.atQuery, std::nullopt);
    EXPECT_EQ(seen.atStart, ExecutionStateStandIn::kHeld);
    EXPECT_EQ(seen.midUpload, ExecutionStateStandIn::kHeld);
    EXPECT_EQ(standIn_.StateOf(std::this_thread::get_id()), ExecutionStateStandIn::kFirstState)
        << "the system stays awake after the upload";
    EXPECT_EQ(standIn_.Calls(), 2);
}

INSTANTIATE_TEST_SUITE_P(Ends, UploadStateTest, ::testing::ValuesIn(kStateCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(ExecutionStateTest, ACallerThatNamesNoHolderLeavesTheStateAlone) {
    const Flow::JobOutcome outcome = Flow::FlashPackage(link_, WritePackage(kChunk * 3), Hooks(""));

    EXPECT_EQ(outcome.end, JobEnd::Sent) << log_.Text();
    EXPECT_EQ(standIn_.Calls(), 0);
}

TEST_F(ExecutionStateTest, TheThreadsEarlierLastingStateComesBack) {
    constexpr unsigned long kDisplayKept = ES_CONTINUOUS | ES_DISPLAY_REQUIRED;
    standIn_.Give(std::this_thread::get_id(), kDisplayKept);
    Seen seen;
    WatchReports(seen, [] {});

    const Flow::JobOutcome outcome =
        Flow::FlashPackage(link_, WritePackage(kChunk * 20), Hooks("orvikflash"));

    EXPECT_EQ(outcome.end, JobEnd::Sent) << log_.Text();
    EXPECT_EQ(seen.midUpload, ExecutionStateStandIn::kHeld);
    EXPECT_EQ(standIn_.StateOf(std::this_thread::get_id()), kDisplayKept);
}

TEST_F(ExecutionStateTest, ARefusedCallDoesNotStopTheUploadAndTheLogSaysWhy) {
    standIn_.Refuse();
    const fs::path path = WritePackage(kChunk * 3);

    const Flow::JobOutcome outcome = Flow::FlashPackage(link_, path, Hooks("orvikflash"));

    EXPECT_EQ(outcome.end, JobEnd::Sent) << log_.Text();
    ExpectStored(*cooler_);
    EXPECT_TRUE(log_.Has(Flow::Severity::Info, {"sending without holding off suspend and power-off",
                                                "SetThreadExecutionState failed, error 87"}))
        << log_.Text();
    // Nothing was held, so nothing is given back.
    EXPECT_EQ(standIn_.Calls(), 1);
}

} // namespace
} // namespace flowtest
