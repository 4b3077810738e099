// What the window is told to show after each of the window's events and each change on the bus,
// sequence by sequence.
#include "DialogTestSupport.h"

#include <ostream>

namespace dialogtest {
namespace {

using flowtest::kDenied;
using flowtest::kHeld;

enum class Do {
    Add,         // a cooler F1.5 of product `arg` comes onto the bus; nothing tells the logic
    Plug,        // as Add, and its arrival is told
    PlugSmall,   // as Plug, with free space for 999 bytes
    Unplug,      // the newest cooler leaves the bus, and its removal is told
    Arrive,      // an arrival of product `arg` is told, and the bus stays as it is
    Remove,      // a removal of product `arg` is told, and the bus stays as it is
    VanishAfter, // the newest cooler disconnects after `arg` reports
    Silent,      // the newest cooler takes reports in and answers none
    Refuse,      // the newest cooler's node refuses opens with `arg`; 0 lets them through
    Hold,        // another program holds the newest cooler (`arg`); 0 lets go
    Show,        // the window is initialised
    Tick,        // the re-check timer fires: only while the view asks for it
    Begin,       // "Begin", then the job runs to its end
    BeginUpload, // "Begin", then the upload gets under way
    BeginChecks, // "Begin" while the cooler is silent: the job hangs in its checks
    EndJob,      // the running job runs to its end
    NoPackage,   // the package beside the program is gone: "Begin" asks for one
    // "Begin", and while the file dialog is open the newest cooler leaves (told), or a cooler
    // of product `arg` arrives (told); the dialog is then answered with a package, and a job,
    // if one started, runs to its end
    BeginAskingUnplug,
    BeginAskingPlug,
    Cancel, // "Cancel": `arg` 1 when the window may close, 0 when it must stay
};

// Not a text: any progress text.
constexpr char kProgress[] = "(progress)";

struct Step {
    Do what;
    int arg;
    // What the window shows afterwards; null for a step that changes nothing to look at.
    const char* status;
    bool begin;
    bool cancel;
    bool recheck;
};

struct Sequence {
    const char* name;
    std::vector<Step> steps;
};

const Sequence kSequences[] = {
    {"BeginWhileDisabledIsIgnored",
     {{Do::NoPackage, 0, nullptr, false, false, false},
      {Do::Show, 0, kNoDevice, false, true, false},
      {Do::Begin, 0, kNoDevice, false, true, false}}},
    {"ACoolerThatLeftWhileThePackageWasChosenGetsNothing",
     {{Do::Add, 0x7A4D, nullptr, false, false, false},
      {Do::NoPackage, 0, nullptr, false, false, false},
      {Do::Show, 0, kPrompt, true, true, false},
      {Do::BeginAskingUnplug, 0, kNoDevice, false, true, false}}},
    {"ACoolerThatArrivedWhileThePackageWasChosenWaitsForBegin",
     {{Do::Add, 0x7A4D, nullptr, false, false, false},
      {Do::NoPackage, 0, nullptr, false, false, false},
      {Do::Show, 0, kPrompt, true, true, false},
      {Do::BeginAskingPlug, 0x7A52, kPrompt, true, true, false},
      {Do::Begin, 0, kFinished, true, true, false}}},
    {"NoCoolerThenArrivalBeginAndFinish",
     {{Do::Show, 0, kNoDevice, false, true, false},
      {Do::Plug, 0x7A4D, kPrompt, true, true, false},
      {Do::BeginUpload, 0, kProgress, false, false, false},
      {Do::EndJob, 0, kFinished, true, true, false}}},
    {"AVanishMidUploadKeepsTheFailureUntilACoolerReturns",
     {{Do::Add, 0x7A4D, nullptr, false, false, false},
      {Do::VanishAfter, 20, nullptr, false, false, false},
      {Do::Show, 0, kPrompt, true, true, false},
      {Do::Begin, 0, kSendFailed, true, true, false},
      {Do::Remove, 0x7A4D, kSendFailed, false, true, false},
      {Do::Tick, 0, kSendFailed, false, true, false},
      {Do::Plug, 0x7A52, kPrompt, true, true, false}}},
    {"FailureThenReplugBeginSdTextAndUnplugShowsNoDevice",
     {{Do::Add, 0x7A4D, nullptr, false, false, false},
      {Do::VanishAfter, 20, nullptr, false, false, false},
      {Do::Show, 0, kPrompt, true, true, false},
      {Do::Begin, 0, kSendFailed, true, true, false},
      {Do::Remove, 0x7A4D, kSendFailed, false, true, false},
      {Do::PlugSmall, 0x7A4D, kPrompt, true, true, false},
      {Do::Begin, 0, kNoSpace, true, true, false},
      // Nothing of the earlier failure is left to keep.
      {Do::Unplug, 0, kNoDevice, false, true, false}}},
    {"ArrivalsDuringAJobWaitForItsEnd",
     {{Do::Add, 0x7A4D, nullptr, false, false, false},
      {Do::Show, 0, kPrompt, true, true, false},
      {Do::BeginUpload, 0, kProgress, false, false, false},
      {Do::Arrive, 0x7A4D, kProgress, false, false, false},
      {Do::Remove, 0x7A52, kProgress, false, false, false},
      {Do::Plug, 0x7A53, kProgress, false, false, false},
      {Do::EndJob, 0, kPrompt, true, true, false}}},
    {"AFailureDuringWhichTheCoolerLeftStaysAfterTheDeferredCheck",
     {{Do::Add, 0x7A4D, nullptr, false, false, false},
      // Late enough in the upload to tell its removal while it runs.
      {Do::VanishAfter, 100, nullptr, false, false, false},
      {Do::Show, 0, kPrompt, true, true, false},
      {Do::BeginUpload, 0, kProgress, false, false, false},
      {Do::Remove, 0x7A4D, kProgress, false, false, false},
      {Do::EndJob, 0, kSendFailed, false, true, false}}},
    {"BusyUntilTheOtherProgramLetsGo",
     {{Do::Add, 0x7A4D, nullptr, false, false, false},
      {Do::Hold, kHeld, nullptr, false, false, false},
      {Do::Show, 0, kBusy, false, true, true},
      {Do::Tick, 0, kBusy, false, true, true},
      {Do::Hold, 0, kBusy, false, true, true},
      {Do::Tick, 0, kPrompt, true, true, false}}},
    {"NoPermissionUntilTheRuleArrives",
     {{Do::Add, 0x7A4D, nullptr, false, false, false},
      {Do::Refuse, kDenied, nullptr, false, false, false},
      {Do::Show, 0, kNoPermission, false, true, true},
      {Do::Refuse, 0, kNoPermission, false, true, true},
      {Do::Tick, 0, kPrompt, true, true, false},
      {Do::Refuse, kDenied, kPrompt, true, true, false},
      {Do::Arrive, 0x7A4D, kNoPermission, false, true, true}}},
    {"CancelWaitsForTheJobInItsChecksAndInItsUpload",
     {{Do::Add, 0x7A4D, nullptr, false, false, false},
      {Do::Show, 0, kPrompt, true, true, false},
      {Do::Cancel, 1, kPrompt, true, true, false},
      {Do::BeginChecks, 0, kPrompt, true, true, false},
      {Do::Cancel, 0, kPrompt, true, true, false},
      {Do::EndJob, 0, kNoSpace, true, true, false},
      {Do::Cancel, 1, kNoSpace, true, true, false},
      {Do::Silent, 0, kNoSpace, true, true, false},
      {Do::BeginUpload, 0, kProgress, false, false, false},
      {Do::Cancel, 0, kProgress, false, false, false},
      {Do::EndJob, 0, kFinished, true, true, false},
      {Do::Cancel, 1, kFinished, true, true, false}}},
};

void PrintTo(const Sequence& sequence, std::ostream* out) {
    *out << sequence.name;
}

// A HID interface path of product `productId`, as both windows' device watches give them.
std::string PathOf(int productId) {
    char path[96];
    std::snprintf(path, sizeof path,
                  R"(\\?\HID#VID_1044&PID_%04X#hidraw2#{4D1E55B2-F16F-11CF-88CB-001111000030})",
                  static_cast<unsigned int>(productId));
    return path;
}

class SequenceTest : public LogicTest, public ::testing::WithParamInterface<Sequence> {
protected:
    void SetUp() override {
        LogicTest::SetUp();
        WritePackage(flowtest::kChunk * 150);
    }

    std::shared_ptr<OrvikSim::SimCooler> AddOne(int productId) {
        coolers_.push_back(AddCooler(1, 5, static_cast<std::uint16_t>(productId)));
        return coolers_.back();
    }

    // The newest cooler's place on the bus: a device's place is the order it was added in.
    OrvikSim::SimDevice& Newest() { return bus.Device(static_cast<int>(coolers_.size()) - 1); }

    void Run(const Step& step) {
        switch (step.what) {
        case Do::Add:
            AddOne(step.arg);
            break;
        case Do::Plug:
            AddOne(step.arg);
            logic_->OnDeviceChange(PathOf(step.arg));
            break;
        case Do::PlugSmall:
            AddOne(step.arg)->SetFreeStorage(999);
            logic_->OnDeviceChange(PathOf(step.arg));
            break;
        case Do::Unplug:
            Newest().Unplug();
            logic_->OnDeviceChange(PathOf(0x7A4D));
            break;
        // The logic hears an arrival and a removal alike: it checks what is present now.
        case Do::Arrive:
        case Do::Remove:
            logic_->OnDeviceChange(PathOf(step.arg));
            break;
        case Do::VanishAfter:
            coolers_.back()->VanishAfter(step.arg);
            break;
        case Do::Silent:
            coolers_.back()->SetSilent(step.arg != 0);
            break;
        case Do::Refuse:
            Newest().RefuseOpen(step.arg);
            break;
        case Do::Hold:
            Newest().RefuseHold(step.arg);
            break;
        case Do::Show:
            Show();
            break;
        case Do::Tick:
            // The window runs its timer only while the view asks for it.
            if (Current().recheckTimer) {
                logic_->OnRecheckTimer();
            }
            break;
        case Do::Begin:
            logic_->OnBegin();
            ASSERT_TRUE(WaitForJobEnd());
            break;
        case Do::BeginUpload:
            logic_->OnBegin();
            ASSERT_TRUE(WaitForUpload());
            break;
        case Do::BeginChecks:
            coolers_.back()->SetSilent(true);
            logic_->OnBegin();
            ASSERT_TRUE(logic_->IsJobRunning());
            break;
        case Do::EndJob:
            ASSERT_TRUE(WaitForJobEnd());
            break;
        case Do::NoPackage:
            std::filesystem::remove(defaultPackage_);
            break;
        case Do::BeginAskingUnplug:
            whileAsked_ = [this] {
                Newest().Unplug();
                logic_->OnDeviceChange(PathOf(0x7A4D));
            };
            BeginAsking();
            break;
        case Do::BeginAskingPlug:
            whileAsked_ = [this, productId = step.arg] {
                AddOne(productId);
                logic_->OnDeviceChange(PathOf(productId));
            };
            BeginAsking();
            break;
        case Do::Cancel:
            EXPECT_EQ(logic_->OnCancel(), step.arg == 1);
            break;
        }
        tasks_.RunPending();
    }

    void BeginAsking() {
        answer_ = WritePackage(flowtest::kChunk * 20, "chosen.pkg");
        logic_->OnBegin();
        whileAsked_ = nullptr;
        ASSERT_EQ(askedIn_.size(), 1u);
        ASSERT_TRUE(WaitForJobEnd());
    }

    std::vector<std::shared_ptr<OrvikSim::SimCooler>> coolers_;
};

TEST_P(SequenceTest, TheWindowShowsWhatEachStepLeaves) {
    for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
        const Step& step = GetParam().steps[i];
        SCOPED_TRACE("step " + std::to_string(i + 1));
        Run(step);
        if (HasFatalFailure() || step.status == nullptr) {
            if (HasFatalFailure()) {
                return;
            }
            continue;
        }
        if (step.status == kProgress) {
            EXPECT_TRUE(IsProgressText(Current().status)) << Current().status;
        } else {
            EXPECT_EQ(Current().status, step.status);
        }
        EXPECT_EQ(Current().beginEnabled, step.begin);
        EXPECT_EQ(Current().cancelEnabled, step.cancel);
        EXPECT_EQ(Current().recheckTimer, step.recheck);
        // The window shows what the logic holds.
        ASSERT_FALSE(frames_.empty());
        EXPECT_EQ(frames_.back(), Current());
    }
    for (const auto& cooler : coolers_) {
        EXPECT_TRUE(cooler->Violations().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, SequenceTest, ::testing::ValuesIn(kSequences),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace dialogtest
