// What the window offers while a job runs and shows outside itself: no Close and no other package
// from "Begin" to the job's end, the upload's progress on the taskbar button with a failed upload
// as an error, the user called back when an upload ends behind another window, and a folder
// refused where a package belongs.
#include "DialogTestSupport.h"

#include <dialog/WindowFacts.h>

#include <flow/FlowTexts.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>

namespace dialogtest {
namespace {

using Dialog::TaskbarProgress;
using flowtest::kChunk;

TEST_F(LogicTest, WhileAJobRunsTheWindowNeitherClosesNorTakesAnotherPackage) {
    const auto cooler = AddCooler(1, 5);
    WritePackage(kChunk * 150);
    const std::filesystem::path other = folder_ / "OTHER.PKG";
    std::ofstream(other) << "another package";
    Show();
    ASSERT_TRUE(Current().closeEnabled && Current().choosePackageEnabled &&
                Current().dropsAccepted);
    const std::string title = Current().title;
    answer_ = other;

    logic_->OnBegin();
    // Locked at once, before the job's checks reach the cooler.
    EXPECT_FALSE(Current().closeEnabled);
    EXPECT_FALSE(Current().choosePackageEnabled);
    EXPECT_FALSE(Current().dropsAccepted);
    ASSERT_TRUE(WaitForUpload());
    EXPECT_FALSE(logic_->OnCancel());
    logic_->OnPackageChosen(other);
    logic_->OnChoosePackageItem();
    EXPECT_TRUE(askedIn_.empty()) << "the file dialog opened during the job";
    EXPECT_EQ(Current().title, title);
    EXPECT_EQ(Current().package, defaultPackage_);
    ASSERT_TRUE(WaitForJobEnd());

    EXPECT_EQ(Current().status, kFinished);
    EXPECT_EQ(Current().title, title) << "renamed after the job for a package given during it";
    EXPECT_TRUE(Current().closeEnabled);
    EXPECT_TRUE(Current().choosePackageEnabled);
    EXPECT_TRUE(Current().dropsAccepted);
    EXPECT_TRUE(logic_->OnCancel());
    ExpectStored(*cooler);
    // Every view the window was given during the upload had them off.
    for (const View& frame : frames_) {
        if (IsProgressText(frame.status)) {
            EXPECT_FALSE(frame.closeEnabled || frame.choosePackageEnabled || frame.dropsAccepted)
                << frame.status;
        }
    }
    // Once the job has ended a package is taken again.
    logic_->OnPackageChosen(other);
    EXPECT_EQ(Current().package, other);
}

TEST_F(LogicTest, AJobThatSendsNothingGivesTheWindowBackToo) {
    AddCooler(1, 5)->SetFreeStorage(999);
    WritePackage(1000);
    Show();
    logic_->OnBegin();
    ASSERT_TRUE(WaitForJobEnd());
    EXPECT_EQ(Current().status, kNoSpace);
    EXPECT_TRUE(Current().closeEnabled);
    EXPECT_TRUE(Current().choosePackageEnabled);
    EXPECT_TRUE(Current().dropsAccepted);
    EXPECT_EQ(Current().taskbar, TaskbarProgress::None);
    for (const View& frame : frames_) {
        EXPECT_NE(frame.taskbar, TaskbarProgress::Sending) << frame.status;
    }
}

TEST_F(LogicTest, AFolderIsRefusedWhereAPackageBelongs) {
    AddCooler(1, 5);
    WritePackage(100);
    const std::filesystem::path dropped = folder_ / "Firmware";
    std::filesystem::create_directories(dropped);
    Show();
    const View before = Current();

    logic_->OnPackageChosen(dropped);

    EXPECT_EQ(Current().status, Dialog::kTextFolderNoPackage);
    EXPECT_EQ(Current().package, before.package);
    EXPECT_FALSE(Current().packageChosen);
    EXPECT_EQ(Current().title, before.title);
    EXPECT_TRUE(Current().beginEnabled);
    EXPECT_TRUE(log_.Has(Flow::Severity::Info, {"folder", dropped.string()})) << log_.Text();
}

TEST_F(LogicTest, AFolderOnTheCommandLineIsRefusedOnceTheWindowShows) {
    AddCooler(1, 5);
    WritePackage(100);
    const std::filesystem::path given = folder_ / "Firmware";
    std::filesystem::create_directories(given);
    logic_ = std::make_unique<Dialog::DialogLogic>(MakeWindow(), defaultPackage_);

    logic_->OnPackageChosen(given);
    EXPECT_TRUE(frames_.empty());
    logic_->OnInitialised();

    EXPECT_EQ(Current().status, Dialog::kTextFolderNoPackage);
    EXPECT_EQ(Current().package, defaultPackage_);
    EXPECT_TRUE(Current().beginEnabled);
    ASSERT_FALSE(frames_.empty());
    EXPECT_EQ(frames_.back().status, Dialog::kTextFolderNoPackage);
    // The next check says what it finds.
    logic_->OnDeviceChange(kCoolerPath);
    EXPECT_EQ(Current().status, kPrompt);
}

enum class End { Sent, Failed };

struct TaskbarCase {
    const char* name;
    End end;
    bool inFront;
    TaskbarProgress after; // what the taskbar shows once the job has ended
};

const TaskbarCase kTaskbarCases[] = {
    {"SentInFront", End::Sent, true, TaskbarProgress::None},
    {"SentBehind", End::Sent, false, TaskbarProgress::None},
    {"FailedInFront", End::Failed, true, TaskbarProgress::Failed},
    {"FailedBehind", End::Failed, false, TaskbarProgress::Failed},
};

void PrintTo(const TaskbarCase& c, std::ostream* out) {
    *out << c.name;
}

class TaskbarTest : public LogicTest, public ::testing::WithParamInterface<TaskbarCase> {};

TEST_P(TaskbarTest, TheUploadsProgressAndItsEnd) {
    const TaskbarCase& c = GetParam();
    const auto cooler = AddCooler(1, 5);
    WritePackage(kChunk * 300);
    if (c.end == End::Failed) {
        cooler->FailWrite(200);
    }
    inFront_ = c.inFront;
    Show();
    EXPECT_EQ(Current().taskbar, TaskbarProgress::None);
    frames_.clear();

    logic_->OnBegin();
    ASSERT_TRUE(WaitForJobEnd());

    // While it sends, the taskbar has the banner's percentage.
    int sending = 0;
    int last = -1;
    for (const View& frame : frames_) {
        if (frame.taskbar != TaskbarProgress::Sending) {
            continue;
        }
        ++sending;
        EXPECT_GE(frame.taskbarHundredths, last);
        last = frame.taskbarHundredths;
        if (IsProgressText(frame.status)) {
            EXPECT_EQ(frame.taskbarHundredths,
                      static_cast<int>(std::lround(ProgressOf(frame.status) * 100)))
                << frame.status;
        }
    }
    EXPECT_GE(sending, 2);
    EXPECT_EQ(Current().taskbar, c.after);
    EXPECT_EQ(Current().status, c.end == End::Sent ? kFinished : kSendFailed);
    if (c.end == End::Failed) {
        EXPECT_GT(Current().taskbarHundredths, 0);
        EXPECT_LT(Current().taskbarHundredths, 10000);
    }
    // The user is called back once, and only from behind another window.
    EXPECT_EQ(Current().attention, c.inFront ? 0u : 1u);

    // A failure stays as long as the banner says it: until a check finds the cooler again.
    cooler->FailWrite(0);
    logic_->OnDeviceChange(kCoolerPath);
    EXPECT_EQ(Current().taskbar, TaskbarProgress::None);
    EXPECT_EQ(Current().attention, c.inFront ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Ends, TaskbarTest, ::testing::ValuesIn(kTaskbarCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(LogicTest, AFailureThatStaysOnTheBannerStaysOnTheTaskbar) {
    const auto cooler = AddCooler(1, 5);
    WritePackage(kChunk * 300);
    cooler->FailWrite(100);
    Show();
    logic_->OnBegin();
    ASSERT_TRUE(WaitForJobEnd());
    ASSERT_EQ(Current().taskbar, TaskbarProgress::Failed);

    // The cooler left: the banner keeps why the upload failed, and so does the taskbar.
    bus.Device(0).Unplug();
    logic_->OnDeviceChange(kCoolerPath);
    EXPECT_EQ(Current().status, kSendFailed);
    EXPECT_EQ(Current().taskbar, TaskbarProgress::Failed);
}

} // namespace
} // namespace dialogtest
