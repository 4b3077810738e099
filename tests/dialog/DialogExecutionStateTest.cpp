// The program's job on Windows, against a stand-in for SetThreadExecutionState: the job thread
// keeps the system awake while it sends, and lets go when the upload ends.
#include "DialogTestSupport.h"
#include "ExecutionStateStandIn.h"

#include <memory>
#include <optional>
#include <thread>

namespace dialogtest {
namespace {

using flowtest::ExecutionStateStandIn;

// Well inside the upload: after the free-space query, the start frame and a few data frames.
constexpr int kMidUpload = 10;

TEST_F(LogicTest, TheJobKeepsTheSystemAwakeWhileItSends) {
    const ExecutionStateStandIn standIn;
    const auto cooler = AddCooler(1, 5);
    WritePackage(flowtest::kChunk * 20);
    Show();
    ASSERT_TRUE(RunUntil([this] { return Current().status == kPrompt; }));
    std::optional<unsigned long> during;
    std::thread::id job;
    // The job thread sends the reports.
    bus.Device(0).SetModel(std::make_shared<flowtest::ReportHook>(cooler, kMidUpload, [&] {
        job = std::this_thread::get_id();
        during = standIn.StateOf(job);
    }));

    logic_->OnBegin();
    ASSERT_TRUE(WaitForJobEnd());

    EXPECT_EQ(Current().status, kFinished);
    EXPECT_EQ(during, ExecutionStateStandIn::kHeld);
    EXPECT_NE(job, std::this_thread::get_id());
    EXPECT_EQ(standIn.StateOf(job), ExecutionStateStandIn::kFirstState);
}

} // namespace
} // namespace dialogtest
