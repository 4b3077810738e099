// The dialog logic's job, progress, package and hand-over, beyond what the sequences show.
#include "DialogTestSupport.h"

#include <flow/FlowTexts.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <thread>

namespace dialogtest {
namespace {

using flowtest::kChunk;
using flowtest::kFreeStorageQuery;
using flowtest::kUploadControl;
using flowtest::kUploadStart;
using flowtest::kVersionQuery;

TEST_F(LogicTest, ProgressIsPacedRisesWithButtonsDisabledAndEndsInTheFinishText) {
    const auto cooler = AddCooler(1, 5);
    WritePackage(kChunk * 300 + 77);
    Show();
    frames_.clear();

    const auto start = std::chrono::steady_clock::now();
    logic_->OnBegin();
    ASSERT_TRUE(WaitForJobEnd());
    const auto elapsed = std::chrono::steady_clock::now() - start;

    std::vector<double> shown;
    std::size_t enabledAgain = frames_.size();
    for (std::size_t i = 0; i < frames_.size(); ++i) {
        const View& frame = frames_[i];
        EXPECT_EQ(frame.beginEnabled, frame.cancelEnabled);
        if (frame.beginEnabled && enabledAgain == frames_.size() && !shown.empty()) {
            enabledAgain = i;
        }
        if (!IsProgressText(frame.status) || frame.beginEnabled) {
            continue;
        }
        EXPECT_EQ(frame.status.find('.') + 3, frame.status.find('%')) << "two decimals";
        shown.push_back(ProgressOf(frame.status));
    }
    ASSERT_GE(shown.size(), 2u);
    EXPECT_LT(shown.front(), shown.back());
    EXPECT_LE(shown.back(), 100.0);
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_EQ(std::adjacent_find(shown.begin(), shown.end()), shown.end())
        << "a text only when it changed";
    // The buttons come back with the last progress text, the finish text follows them, and the
    // window's Close with the job's end.
    ASSERT_EQ(enabledAgain + 3, frames_.size());
    EXPECT_TRUE(IsProgressText(frames_[enabledAgain].status));
    EXPECT_EQ(frames_[enabledAgain + 1].status, kFinished);
    EXPECT_FALSE(frames_[enabledAgain + 1].closeEnabled);
    EXPECT_EQ(frames_.back().status, kFinished);
    EXPECT_TRUE(frames_.back().beginEnabled);
    EXPECT_TRUE(frames_.back().closeEnabled);
    // At most one text every interval, whatever the upload's own pace: a slow machine shows
    // fewer, never more.
    EXPECT_LE(shown.size(), static_cast<std::size_t>(elapsed / Dialog::kProgressInterval) + 2);
    ExpectStored(*cooler);
}

// After "Send Finish", the cooler goes away for its reset and comes back: with the newest
// firmware the banner says so as ever and the log records the install; with the old one the banner
// says the package was not installed, spoken as a new text, and "Begin" may try again.
TEST_F(LogicTest, TheCoolerBackFromItsResetTellsWhetherItInstalled) {
    const struct {
        const char* what;
        bool fails;
        const char* status;
        Flow::Severity severity;
        const char* logged;
    } cases[] = {
        {"installed", false, Flow::kTextNewest, Flow::Severity::Info,
         "The cooler now runs F1.6: the package was installed."},
        {"not installed", true, "The cooler still runs F1.5: the package was not installed.",
         Flow::Severity::Warning, "The cooler came back with F1.5: the package was not installed."},
    };
    int position = 0; // the cooler's device; each case's reset adds one after it
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto cooler = AddCooler(1, 5);
        cooler->SetInstallFails(c.fails);
        WritePackage(kChunk * 20);
        Show();
        logic_->OnBegin();
        ASSERT_TRUE(WaitForJobEnd());
        ASSERT_EQ(Current().status, kFinished);
        bus.Device(position).Unplug();
        logic_->OnDeviceChange(kCoolerPath);
        EXPECT_EQ(Current().status, Flow::kTextNoDevice);
        OrvikSim::ResetCooler(bus, bus.Device(position), cooler);
        const std::uint64_t spoken = Current().spokenStatus;
        logic_->OnDeviceChange(kCoolerPath);
        EXPECT_EQ(Current().status, c.status);
        EXPECT_TRUE(Current().beginEnabled);
        EXPECT_GT(Current().spokenStatus, spoken);
        EXPECT_TRUE(log_.Has(c.severity, {c.logged})) << log_.Text();
        // The install is told once: the next check shows the cooler as it is.
        logic_->OnRecheckTimer();
        EXPECT_EQ(Current().status, c.fails ? Flow::FlashPromptText("F1.5") : Flow::kTextNewest);
        logic_.reset();
        bus.Device(position + 1).Unplug();
        position += 2;
    }
}

TEST_F(LogicTest, AChecksFailureLeavesTheButtonsEnabledAndStartsNoUpload) {
    // One byte less than the package needs, so the job ends in its checks.
    AddCooler(1, 5)->SetFreeStorage(999);
    WritePackage(1000);
    Show();
    logic_->OnBegin();
    ASSERT_TRUE(WaitForJobEnd());
    EXPECT_EQ(Current().status, kNoSpace);
    EXPECT_TRUE(Current().beginEnabled);
    for (const View& frame : frames_) {
        EXPECT_TRUE(frame.beginEnabled) << frame.status;
    }
    EXPECT_EQ(Writes(kUploadControl, kUploadStart), 0);
}

TEST_F(LogicTest, ChecksAskedForDuringAJobRunOnceAfterItAndNotBefore) {
    const auto cooler = AddCooler(1, 5);
    WritePackage(kChunk * 150);
    Show();
    // Counted after Show(), so that the check made there is not taken for the deferred one.
    const int versionQueries = Writes(kVersionQuery);

    logic_->OnBegin();
    ASSERT_TRUE(WaitForUpload());
    // Taken once the upload is under way. Equality afterwards shows that none of the three
    // requests looked at the bus at once.
    const int snapshots = bus.Calls(OrvikSim::Op::Snapshot);
    logic_->OnDeviceChange(kCoolerPath);
    logic_->OnDeviceChange(kCoolerPath);
    logic_->OnRecheckTimer();
    EXPECT_EQ(bus.Calls(OrvikSim::Op::Snapshot), snapshots) << "the cooler is left to the job";
    ASSERT_TRUE(WaitForJobEnd());

    // One check: F1.5 asks for the version as a number and as text.
    EXPECT_EQ(Writes(kVersionQuery), versionQueries + 2);
    // The deferred check finds the cooler ready, and its prompt replaces the finish text.
    EXPECT_EQ(Current().status, kPrompt);
    ExpectStored(*cooler);
}

TEST_F(LogicTest, TheSessionEndingStopsTheUploadBeforeItsNextFrame) {
    const auto cooler = AddCooler(1, 5);
    WritePackage(kChunk * 1000);
    Show();
    EXPECT_FALSE(logic_->OnSessionEnding()) << "no job runs";

    logic_->OnBegin();
    ASSERT_TRUE(WaitForUpload());
    // Past its start text: frames have gone out, so that the cooler sees the next upload restart.
    ASSERT_TRUE(
        RunUntil([this] { return Current().status != Dialog::DialogLogic::SendingText(0.0); }));
    EXPECT_TRUE(logic_->OnSessionEnding());
    const int reportsAtTheEnd = cooler->ReportsReceived();
    ASSERT_TRUE(WaitForJobEnd());

    // A frame already on its way may still arrive; no other follows, the end frame least of all.
    EXPECT_LE(cooler->ReportsReceived(), reportsAtTheEnd + 1);
    EXPECT_FALSE(cooler->Package().has_value());
    EXPECT_EQ(Current().status, kSendFailed);
    EXPECT_TRUE(Current().beginEnabled);
    EXPECT_TRUE(log_.Has(Flow::Severity::Warning, {"session is ending", "stopping the upload"}))
        << log_.Text();

    // The next "Begin" sends the package whole; the cooler sees the cut-off upload restarted.
    logic_->OnDeviceChange(kCoolerPath);
    logic_->OnBegin();
    ASSERT_TRUE(WaitForJobEnd());
    const auto stored = cooler->Package();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->bytes, package_);
    const std::vector<std::string> violations = cooler->Violations();
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_NE(violations.front().find("restarted"), std::string::npos) << violations.front();
}

// A cooler whose storage card stalls a report keeps the check for seconds (the platforms bound
// a write at 5 s): the window's thread is back before the stalled query has even failed, "Begin"
// stays greyed until the check has ended, and the check's result is shown once it has.
TEST_F(LogicTest, ACheckOfAStallingCoolerGivesTheWindowBackAndShowsItsResultAfter) {
    Show();
    ASSERT_EQ(Current().status, kNoDevice);
    AddCooler(1, 5);
    bus.Device(0).StallWrite(1, std::chrono::seconds(30));

    logic_->OnDeviceChange(kCoolerPath);

    EXPECT_EQ(Writes(kVersionQuery), 0) << "the window's thread waited for the stalled write";
    EXPECT_FALSE(Current().beginEnabled);
    logic_->OnBegin();
    EXPECT_FALSE(logic_->IsJobRunning()) << "a job started while the check held the cooler";
    // Asked for meanwhile, a check runs once the one under way has ended.
    logic_->OnRecheckTimer();
    ASSERT_TRUE(RunUntil([this] { return Current().beginEnabled; }));
    // The version as a number was lost with its report; its text came, and the second check.
    EXPECT_EQ(Current().status, kPrompt);
    ASSERT_TRUE(RunUntil([this] { return Writes(kVersionQuery) == 4; }));
    tasks_.RunPending();
    EXPECT_EQ(Current().status, kPrompt);
    EXPECT_TRUE(Current().beginEnabled);
}

TEST_F(LogicTest, BeginDuringAJobStartsNoSecondOne) {
    const auto cooler = AddCooler(1, 5);
    WritePackage(100);
    // The free-storage query goes unanswered for a while.
    cooler->SetSilent(true);
    Show();
    logic_->OnBegin();
    // Without a job still running here, the second OnBegin() would rightly start one and the test
    // would prove nothing.
    ASSERT_TRUE(logic_->IsJobRunning());
    logic_->OnBegin();
    ASSERT_TRUE(WaitForJobEnd());
    // Each job would send its own query, so one query means one job. Left unanswered, it ends in
    // the same text as too little space.
    EXPECT_EQ(Writes(kFreeStorageQuery), 1);
    EXPECT_EQ(Current().status, kNoSpace);
}

TEST_F(LogicTest, AnotherDevicesPathChangesNothingNotEvenARender) {
    const auto cooler = AddCooler(1, 5);
    Show();
    // A check would now find F1.6 and say so.
    cooler->SetVersion(1, 6);
    const std::size_t frames = frames_.size();
    const int snapshots = bus.Calls(OrvikSim::Op::Snapshot);
    // Another vendor, another product of the same vendor, and no path at all.
    for (const char* path :
         {R"(\\?\HID#VID_046D&PID_C52B#hidraw3)", R"(\\?\hid#vid_1044&pid_7a54#hidraw2)", ""}) {
        logic_->OnDeviceChange(path);
        logic_->OnDeviceChange(path);
    }
    // Runs whatever the calls may have posted, so a check that was merely delayed would show up
    // too.
    tasks_.RunPending();
    EXPECT_EQ(frames_.size(), frames);
    EXPECT_EQ(bus.Calls(OrvikSim::Op::Snapshot), snapshots);
    EXPECT_EQ(Current().status, kPrompt);
}

TEST_F(LogicTest, ACheckThatFindsWhatTheWindowShowsRendersNothing) {
    AddCooler(1, 5);
    bus.Device(0).RefuseHold(flowtest::kHeld);
    Show();
    // The held cooler is already reported by this first frame, so both ticks find the same state.
    ASSERT_EQ(frames_.size(), 1u);
    logic_->OnRecheckTimer();
    logic_->OnRecheckTimer();
    EXPECT_EQ(frames_.size(), 1u) << "a tick every two seconds repaints nothing";
    bus.Device(0).RefuseHold(0);
}

TEST_F(LogicTest, NothingIsRenderedBeforeTheWindowIsInitialised) {
    // A fresh logic that has not been told of its window yet, unlike one after Show().
    logic_ = std::make_unique<Dialog::DialogLogic>(MakeWindow(), defaultPackage_);
    logic_->OnPackageChosen(folder_ / "given.pkg");
    Dialog::TestSeam::SetStatus(*logic_, "early");
    EXPECT_TRUE(frames_.empty());
    logic_->OnInitialised();
    // The package chosen early is kept and shown in the first frame, while the early status gives
    // way to the result of the first check.
    ASSERT_EQ(frames_.size(), 1u);
    EXPECT_EQ(frames_.back().status, kNoDevice);
    EXPECT_EQ(frames_.back().package, folder_ / "given.pkg");
}

TEST_F(LogicTest, AStatusFromAWorkerReachesTheWindowOnlyOnItsThreadInOrder) {
    Show();
    std::thread worker([this] {
        Dialog::TestSeam::SetStatus(*logic_, "first");
        Dialog::TestSeam::SetStatus(*logic_, "second");
    });
    // It returns without the window's thread having run anything.
    worker.join();
    // Not only the rendering waits: the logic's own view is also unchanged until the posted task
    // runs.
    EXPECT_EQ(Current().status, kNoDevice);
    frames_.clear();
    tasks_.RunPending();
    // Each status gets a frame of its own; the second does not swallow the first.
    ASSERT_EQ(frames_.size(), 2u);
    EXPECT_EQ(frames_[0].status, "first");
    EXPECT_EQ(frames_[1].status, "second");
}

TEST_F(LogicTest, WhatAWorkerPostedIsDroppedOnceTheLogicIsGone) {
    Show();
    std::thread worker([this] { Dialog::TestSeam::SetStatus(*logic_, "late"); });
    worker.join();
    // The posted task is still queued when its logic is destroyed. Running it afterwards must
    // neither reach the dead object nor render.
    logic_.reset();
    const std::size_t frames = frames_.size();
    tasks_.RunPending();
    EXPECT_EQ(frames_.size(), frames);
}

TEST_F(LogicTest, BeginWithoutAPackageAsksAndSendsTheAnswer) {
    const auto cooler = AddCooler(1, 5);
    Show();
    // Written under another name than the default package, which stays absent, so OnBegin() has to
    // ask.
    const std::filesystem::path chosen = WritePackage(3000, "cooler firmware 1.6.bin");
    answer_ = chosen;
    logic_->OnBegin();
    ASSERT_TRUE(WaitForJobEnd());
    EXPECT_EQ(askedIn_.size(), 1u);
    EXPECT_EQ(Current().package, chosen);
    EXPECT_TRUE(Current().packageChosen);
    EXPECT_EQ(Current().status, kFinished);
    ExpectStored(*cooler);

    // The choice stays: the next "Begin" asks nothing.
    logic_->OnBegin();
    ASSERT_TRUE(WaitForJobEnd());
    EXPECT_EQ(askedIn_.size(), 1u);
}

TEST_F(LogicTest, CancellingTheQuestionLeavesTheFileLostAndTheCoolerUntouched) {
    const auto cooler = AddCooler(1, 5);
    Show();
    // Taken after Show(), so reports sent by its check do not count against the cancelled
    // question.
    const int reports = cooler->ReportsReceived();
    logic_->OnBegin();
    // The question is answered inside OnBegin(), so a cancelled one returns with no job to wait
    // for.
    EXPECT_FALSE(logic_->IsJobRunning());
    EXPECT_EQ(askedIn_.size(), 1u);
    EXPECT_EQ(Current().status, kFileLost);
    EXPECT_TRUE(Current().beginEnabled);
    EXPECT_TRUE(Current().cancelEnabled);
    EXPECT_FALSE(Current().packageChosen);
    EXPECT_EQ(Current().package, defaultPackage_);
    EXPECT_EQ(cooler->ReportsReceived(), reports);
}

TEST_F(LogicTest, WithoutItsOwnPathTheProgramSaysSoAndAsks) {
    AddCooler(1, 5);
    // An empty default path stands for a program that could not find its own; the warning in the
    // log tells this from a package that is merely absent.
    defaultPackage_.clear();
    Show();
    logic_->OnBegin();
    EXPECT_EQ(askedIn_.size(), 1u);
    EXPECT_EQ(Current().status, kFileLost);
    EXPECT_TRUE(log_.Has(Flow::Severity::Warning, {"own path"})) << log_.Text();
}

TEST_F(LogicTest, AChosenPackageIsTakenWholeAndSentWithoutAsking) {
    const auto cooler = AddCooler(1, 5);
    const std::filesystem::path chosen = WritePackage(2000, "dropped.pkg");
    Show();
    const std::filesystem::path previous = std::filesystem::current_path();
    // The working directory belongs to the whole process. It is changed only around the call and
    // put back before the upload, so the relative path must be resolved when it is chosen, not
    // when it is read.
    std::filesystem::current_path(folder_);
    logic_->OnPackageChosen("sub/../dropped.pkg");
    std::filesystem::current_path(previous);
    EXPECT_EQ(Current().package, chosen);
    EXPECT_TRUE(Current().packageChosen);
    EXPECT_EQ(frames_.back(), Current());

    logic_->OnBegin();
    ASSERT_TRUE(WaitForJobEnd());
    EXPECT_TRUE(askedIn_.empty());
    ExpectStored(*cooler);
}

struct PathCase {
    const char* name;
    const char* path;
    bool cooler;
};

// Vendor 1044 with product 7A4D, 7A52 or 7A53 makes a cooler, wherever the ids stand and in
// whatever case. The two ids must be joined by a bare ampersand and be complete: 7A5 is no match
// although two of the products begin with it.
const PathCase kPathCases[] = {
    {"BareIds", "VID_1044&PID_7A4D", true},
    {"IdsFirstWithLowerCaseGuid",
     "VID_1044&PID_7A52#8&2d1e0f&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", true},
    {"FullInterfacePath",
     R"(\\?\HID#VID_1044&PID_7A53#hidraw2#{4D1E55B2-F16F-11CF-88CB-001111000030})", true},
    {"IdsLast", R"(\\?\HID#hidraw2#VID_1044&PID_7A4D)", true},
    // Windows does not promise the case of an interface path.
    {"LowerCaseIds", R"(\\?\hid#vid_1044&pid_7a4d#hidraw2#{4d1e55b2-f16f-11cf-88cb-001111000030})",
     true},
    {"MixedCaseIds", R"(\\?\HID#Vid_1044&Pid_7a53#hidraw2)", true},
    {"LowerCaseOtherProduct", R"(\\?\hid#vid_1044&pid_7a54#hidraw2)", false},
    {"OtherProduct", R"(\\?\HID#VID_1044&PID_7A54#hidraw2)", false},
    {"OtherVendor", R"(\\?\HID#VID_1045&PID_7A4D#hidraw2)", false},
    {"ProductCutShort", R"(\\?\HID#VID_1044&PID_7A5)", false},
    {"SpacesAroundTheAmpersand", "VID_1044 & PID_7A4D", false},
    {"Empty", "", false},
};

// Found by googletest through the argument's namespace; failures then print the case's name and
// expectation instead of raw bytes.
void PrintTo(const PathCase& c, std::ostream* out) {
    *out << c.name << (c.cooler ? " (a cooler)" : " (not a cooler)");
}

class CoolerPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(CoolerPathTest, NamesACoolerByItsIdsInAnyCase) {
    EXPECT_EQ(Dialog::DialogLogic::IsCoolerPath(GetParam().path), GetParam().cooler)
        << GetParam().path;
}

// The case names become parts of test names, so they must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(CaseAndPosition, CoolerPathTest, ::testing::ValuesIn(kPathCases),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace dialogtest
