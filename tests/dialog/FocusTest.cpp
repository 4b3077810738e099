// Where the keyboard focus belongs, which both windows follow: never left on nothing or on a
// greyed control, "Begin" taking it as it becomes usable, a control the user chose kept.
#include "DialogTestSupport.h"

#include <ostream>

namespace dialogtest {
namespace {

using Dialog::Control;
using flowtest::kChunk;

View ViewWith(bool begin, bool cancel, Control focus) {
    View view;
    view.beginEnabled = begin;
    view.cancelEnabled = cancel;
    view.focus = focus;
    return view;
}

struct MoveCase {
    const char* name;
    View view;
    Control before;
    Control focused;
    std::optional<Control> expected;
};

const MoveCase kMoveCases[] = {
    {"BeginEnabledTakesTheFocusFromCancel", ViewWith(true, true, Control::Begin), Control::Cancel,
     Control::Cancel, Control::Begin},
    {"BeginEnabledTakesTheFocusFromNothing", ViewWith(true, true, Control::Begin), Control::None,
     Control::None, Control::Begin},
    {"CancelTheUserChoseKeepsIt", ViewWith(true, true, Control::Begin), Control::Begin,
     Control::Cancel, std::nullopt},
    {"BeginKeepsIt", ViewWith(true, true, Control::Begin), Control::Begin, Control::Begin,
     std::nullopt},
    {"NothingFocusedWhileBeginIsUsableGetsBegin", ViewWith(true, true, Control::Begin),
     Control::Begin, Control::None, Control::Begin},
    {"BeginAboutToBeDisabledHandsItToCancel", ViewWith(false, true, Control::Cancel),
     Control::Begin, Control::Begin, Control::Cancel},
    {"AnUploadLeavesItToTheWindow", ViewWith(false, false, Control::None), Control::Begin,
     Control::Begin, Control::None},
    {"CancelAboutToBeDisabledHandsItToTheWindow", ViewWith(false, false, Control::None),
     Control::Cancel, Control::Cancel, Control::None},
    {"TheWindowKeepsItWhileNothingIsUsable", ViewWith(false, false, Control::None), Control::None,
     Control::None, std::nullopt},
    {"AGreyedControlHoldingItGivesItUp", ViewWith(false, true, Control::Cancel), Control::Cancel,
     Control::Begin, Control::Cancel},
};

void PrintTo(const MoveCase& c, std::ostream* out) {
    *out << c.name;
}

class FocusMoveTest : public ::testing::TestWithParam<MoveCase> {};

TEST_P(FocusMoveTest, MovesOnlyWhereTheFocusWouldBeLostOrBeginBecameUsable) {
    const MoveCase& c = GetParam();
    EXPECT_EQ(Dialog::FocusMove(c.view, c.before, c.focused), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, FocusMoveTest, ::testing::ValuesIn(kMoveCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(LogicTest, TheFocusBelongsOnCancelThenBeginThenTheWindowDuringTheUploadThenBegin) {
    WritePackage(kChunk * 40);
    Show();
    EXPECT_EQ(Current().focus, Control::Cancel) << "no cooler: only Cancel is usable";
    AddCooler(1, 5);
    logic_->OnDeviceChange(kCoolerPath);
    EXPECT_EQ(Current().focus, Control::Begin);
    frames_.clear();
    logic_->OnBegin();
    ASSERT_TRUE(WaitForJobEnd());
    ASSERT_FALSE(frames_.empty());
    bool windowHeldIt = false;
    for (const View& frame : frames_) {
        if (!frame.beginEnabled && !frame.cancelEnabled) {
            EXPECT_EQ(frame.focus, Control::None) << frame.status;
            windowHeldIt = true;
        } else {
            EXPECT_EQ(frame.focus, Control::Begin) << frame.status;
        }
    }
    EXPECT_TRUE(windowHeldIt) << "the upload never disabled the buttons";
    EXPECT_EQ(frames_.back().focus, Control::Begin);
    bus.Device(0).Unplug();
    logic_->OnDeviceChange(kCoolerPath);
    EXPECT_EQ(Current().focus, Control::Cancel);
}

} // namespace
} // namespace dialogtest
