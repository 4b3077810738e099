// orvikflash in-process against logind's stand-in on a private bus (with-logind-stand-in.sh):
// the tool holds off suspend and power-off in its own name while it sends, and lets go after.
#include "OrvikFlashTool.h"

#include "FlowTestSupport.h"
#include "LogindStandIn.h"

#include <flow/FlowTexts.h>

#include <atomic>
#include <optional>
#include <ostream>
#include <sstream>

namespace flowtest {
namespace {

using namespace OrvikFlash;

// Two version queries, the free-space query and the start frame; the data frames follow.
constexpr int kMidUpload = 7;

struct ToolLockCase {
    const char* name;
    bool coolerFails; // the cooler refuses the report after kMidUpload
    int exitCode;
};

const ToolLockCase kToolLockCases[] = {
    {"Sent", false, kExitDone},
    {"CoolerFailsAFrame", true, kExitTransfer},
};

void PrintTo(const ToolLockCase& c, std::ostream* out) {
    *out << c.name;
}

class ToolPowerLockTest : public FlowTest, public ::testing::WithParamInterface<ToolLockCase> {};

TEST_P(ToolPowerLockTest, HeldInTheToolsNameWhileItSends) {
    const ToolLockCase& c = GetParam();
    ASSERT_TRUE(ListInhibitors().empty()) << "a lock left by another test";
    auto cooler = AddCooler(1, 5);
    cooler->SetFreeStorage(kGiB);
    std::optional<std::vector<Inhibitor>> during;
    bus.Device(0).SetModel(
        std::make_shared<ReportHook>(cooler, kMidUpload, [&] { during = ListInhibitors(); }));
    if (c.coolerFails) {
        cooler->FailWrite(kMidUpload + 1);
    }
    const fs::path path = WritePackage(kChunk * 20);
    std::atomic<bool> interrupted{false};
    ToolContext context;
    context.interrupted = &interrupted;
    std::ostringstream out;
    std::ostringstream err;

    EXPECT_EQ(RunOrvikFlash({"flash", path.string()}, out, err, context), c.exitCode) << err.str();

    ASSERT_TRUE(during.has_value()) << "the upload ended before report " << kMidUpload;
    ASSERT_EQ(during->size(), 1u);
    EXPECT_EQ(during->front().who, "orvikflash");
    EXPECT_EQ(during->front().what, "shutdown:sleep");
    EXPECT_EQ(during->front().why, Flow::kPowerLockReason);
    EXPECT_EQ(during->front().mode, "block");
    EXPECT_TRUE(InhibitorsGone()) << "the lock outlived the tool's upload";
}

INSTANTIATE_TEST_SUITE_P(Ends, ToolPowerLockTest, ::testing::ValuesIn(kToolLockCases),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace flowtest
