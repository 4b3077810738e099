// Which banner texts a screen reader speaks: the rule on its own, case by case, and what the logic
// tells the window to have spoken through a whole upload, a failed one and the device checks.
#include "DialogTestSupport.h"

#include <ostream>
#include <string>
#include <vector>

namespace dialogtest {
namespace {

using flowtest::kChunk;
using flowtest::kHeld;

// Both ends of the progress text, with two decimals as the banner shows them. At 100.00 the end is
// a quarter of its own, so it is due to be spoken even after 75.01.
constexpr char kStart[] = "Firmware Sending: 0.00%.";
constexpr char kEnd[] = "Firmware Sending: 100.00%.";

// One question to the rule: `lastSpoken` is the text spoken last, which need not be the one shown
// last, and is empty when nothing was spoken yet.
struct HearingCase {
    const char* name;
    const char* lastSpoken;
    const char* text;
    bool spoken;
};

// Quarters begin at 0, 25, 50, 75 and 100. From 26.40 to 49.99 stays in the second and is silent,
// while 26.40 to 80.00 crosses two borders and is spoken once. A text with the progress wording
// but no number in it counts as an ordinary text, so it is spoken.
const HearingCase kHearingCases[] = {
    {"TheFirstText", "", kNoDevice, true},
    {"ACoolerArrives", kNoDevice, kPrompt, true},
    {"ABusyCooler", kPrompt, kBusy, true},
    {"TheUploadStarts", kPrompt, kStart, true},
    {"AStartSeenLate", kPrompt, "Firmware Sending: 3.12%.", true},
    {"WithinTheFirstQuarter", kStart, "Firmware Sending: 0.05%.", false},
    {"JustBeforeAQuarter", kStart, "Firmware Sending: 24.99%.", false},
    {"OnAQuarter", kStart, "Firmware Sending: 25.00%.", true},
    {"PastAQuarter", kStart, "Firmware Sending: 26.40%.", true},
    {"WithinTheSecondQuarter", "Firmware Sending: 26.40%.", "Firmware Sending: 49.99%.", false},
    {"AQuarterSkippedOver", "Firmware Sending: 26.40%.", "Firmware Sending: 80.00%.", true},
    {"WithinTheLastQuarter", "Firmware Sending: 75.01%.", "Firmware Sending: 99.99%.", false},
    {"TheEnd", "Firmware Sending: 75.01%.", kEnd, true},
    {"TheFinishAfterTheEnd", kEnd, kFinished, true},
    {"TheFinishWithinAQuarter", "Firmware Sending: 80.00%.", kFinished, true},
    {"AFailureMidUpload", "Firmware Sending: 25.00%.", kSendFailed, true},
    {"TheNextUploadStartsAfresh", kFinished, kStart, true},
    {"AStartAfterAnUnspokenEnd", "Firmware Sending: 75.01%.", kStart, true},
    {"ATextThatOnlyLooksLikeProgress", kStart, "Firmware Sending: soon%.", true},
    {"NotANumber", kStart, "Firmware Sending: nan%.", true},
    {"NoNumberAtAll", kStart, "Firmware Sending: %.", true},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `HearingCase`.
void PrintTo(const HearingCase& c, std::ostream* out) {
    *out << c.name << " (\"" << c.lastSpoken << "\" then \"" << c.text << "\")";
}

class WorthHearingTest : public ::testing::TestWithParam<HearingCase> {};

TEST_P(WorthHearingTest, SpeaksEveryTextButTheProgressWithinAQuarter) {
    const HearingCase& c = GetParam();
    EXPECT_EQ(Dialog::DialogLogic::IsWorthHearing(c.lastSpoken, c.text), c.spoken);
}

// The case names become part of the test names, so each must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, WorthHearingTest, ::testing::ValuesIn(kHearingCases),
                         [](const auto& param) { return std::string(param.param.name); });

// `stod` stops at the percent sign, but throws where no number follows the prefix: check the text
// with `IsProgressText` first.
double PercentOf(const std::string& text) {
    return std::stod(text.substr(std::string("Firmware Sending: ").size()));
}

// The cast cuts off the fraction: 24.99 gives 0, 25.00 gives 1, 75.01 gives 3 and 100.00 gives 4.
int QuarterOf(const std::string& text) {
    return static_cast<int>(PercentOf(text) / 25.0);
}

class SpokenStatusTest : public LogicTest {
protected:
    // The texts the window was told to have spoken, in order, and checks that each render with
    // a new status either has it spoken or is a progress text in the quarter spoken last.
    std::vector<std::string> Spoken() {
        std::vector<std::string> spoken;
        const View* before = nullptr;
        for (const View& frame : frames_) {
            // `spokenStatus` is a running count: a frame has its text spoken when its count is
            // above the one of the frame before, or above 0 for the first frame.
            const bool grew =
                before ? frame.spokenStatus > before->spokenStatus : frame.spokenStatus > 0;
            if (before) {
                // A jump of two would mean a spoken text that no frame shows, and the list would
                // lack it.
                EXPECT_LE(frame.spokenStatus, before->spokenStatus + 1) << frame.status;
                if (frame.status == before->status) {
                    EXPECT_FALSE(grew) << "the same text spoken twice: " << frame.status;
                }
            }
            if (grew) {
                spoken.push_back(frame.status);
            } else if (before && frame.status != before->status) {
                EXPECT_TRUE(IsProgressText(frame.status)) << "silent: " << frame.status;
                EXPECT_FALSE(spoken.empty());
                // The expectation above does not end the function, and `back()` on an empty vector
                // is undefined.
                if (!spoken.empty() && IsProgressText(spoken.back())) {
                    // Compared with the text spoken last, not with the frame before: small silent
                    // steps could otherwise cross a border unnoticed.
                    EXPECT_EQ(QuarterOf(frame.status), QuarterOf(spoken.back()))
                        << frame.status << " after " << spoken.back();
                }
            }
            before = &frame;
        }
        return spoken;
    }
};

TEST_F(SpokenStatusTest, AnUploadIsHeardAtItsStartEachQuarterAndItsFinish) {
    const auto cooler = AddCooler(1, 5);
    // Long enough for several progress texts in every quarter, on a loaded machine too.
    WritePackage(kChunk * 3000);
    Show();
    logic_->OnBegin();
    ASSERT_TRUE(WaitForJobEnd());
    ExpectStored(*cooler);

    const std::vector<std::string> spoken = Spoken();
    // The prompt, the start, three quarters and the finish make six; the indexing below relies on
    // it.
    ASSERT_GE(spoken.size(), 6u) << ::testing::PrintToString(spoken);
    EXPECT_EQ(spoken[0], kPrompt);
    EXPECT_EQ(spoken[1], kStart);
    EXPECT_EQ(spoken.back(), kFinished);
    std::vector<int> quarters;
    // Leaves out the prompt, the start and the finish, so only the progress texts between them are
    // left.
    for (std::size_t i = 2; i + 1 < spoken.size(); ++i) {
        ASSERT_TRUE(IsProgressText(spoken[i])) << spoken[i];
        quarters.push_back(QuarterOf(spoken[i]));
    }
    // 100.00 % is the fourth, when the progress thread saw it before the finish.
    if (!quarters.empty() && quarters.back() == 4) {
        quarters.pop_back();
    }
    EXPECT_EQ(quarters, (std::vector<int>{1, 2, 3})) << ::testing::PrintToString(spoken);
}

TEST_F(SpokenStatusTest, AFailedUploadIsHeardAndItsTextNotAgainOnTheNextChecks) {
    const auto cooler = AddCooler(1, 5);
    cooler->VanishAfter(400);
    WritePackage(kChunk * 1000);
    Show();
    logic_->OnBegin();
    ASSERT_TRUE(WaitForJobEnd());
    // The failure stays on the banner through the checks that find no cooler.
    logic_->OnRecheckTimer();
    logic_->OnRecheckTimer();

    const std::vector<std::string> spoken = Spoken();
    // How many quarters are heard before the cooler vanishes is left open; only the prompt, the
    // start and the failure are required.
    ASSERT_GE(spoken.size(), 3u) << ::testing::PrintToString(spoken);
    EXPECT_EQ(spoken[0], kPrompt);
    EXPECT_EQ(spoken[1], kStart);
    EXPECT_EQ(spoken.back(), kSendFailed);
    EXPECT_EQ(Current().status, kSendFailed);
}

// The cooler and the busy state are each checked twice, and the second check must add nothing to
// the list.
TEST_F(SpokenStatusTest, EachCheckThatChangesTheBannerIsHeardOnce) {
    Show();
    AddCooler(1, 5);
    logic_->OnRecheckTimer();
    logic_->OnRecheckTimer();
    bus.Device(0).RefuseHold(kHeld);
    logic_->OnRecheckTimer();
    logic_->OnRecheckTimer();
    bus.Device(0).Unplug();
    logic_->OnRecheckTimer();
    EXPECT_EQ(Spoken(), (std::vector<std::string>{kNoDevice, kPrompt, kBusy, kNoDevice}));
}

} // namespace
} // namespace dialogtest
