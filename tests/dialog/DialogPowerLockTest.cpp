// The dialog's job against logind's stand-in on a private bus (with-logind-stand-in.sh): the
// program holds off suspend and power-off in its own name while it sends, and lets go after.
#include "DialogTestSupport.h"
#include "LogindStandIn.h"

#include <flow/FlowTexts.h>

#include <memory>
#include <optional>
#include <vector>

namespace dialogtest {
namespace {

using flowtest::Inhibitor;

// Well inside the upload: after the free-space query, the start frame and a few data frames.
constexpr int kMidUpload = 10;

TEST_F(LogicTest, TheJobHoldsOffSuspendAndPowerOffInTheProgramsName) {
    ASSERT_TRUE(flowtest::ListInhibitors().empty()) << "a lock left by another test";
    const auto cooler = AddCooler(1, 5);
    WritePackage(flowtest::kChunk * 20);
    Show();
    ASSERT_TRUE(RunUntil([this] { return Current().status == kPrompt; }));
    std::optional<std::vector<Inhibitor>> during;
    bus.Device(0).SetModel(std::make_shared<flowtest::ReportHook>(
        cooler, kMidUpload, [&] { during = flowtest::ListInhibitors(); }));

    logic_->OnBegin();
    ASSERT_TRUE(WaitForJobEnd());

    EXPECT_EQ(Current().status, kFinished);
    ASSERT_TRUE(during.has_value()) << "the upload ended before report " << kMidUpload;
    ASSERT_EQ(during->size(), 1u);
    EXPECT_EQ(during->front().who, "OrvikFlasher");
    EXPECT_EQ(during->front().what, "shutdown:sleep");
    EXPECT_EQ(during->front().why, Flow::kPowerLockReason);
    EXPECT_EQ(during->front().mode, "block");
    EXPECT_TRUE(flowtest::InhibitorsGone()) << "the lock outlived the program's upload";
}

} // namespace
} // namespace dialogtest
