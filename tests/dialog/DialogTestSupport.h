// The dialog logic driven as a window drives it, with no window: the test thread is the window's
// thread, runs what the workers post when the test says so, and records every view it is given.
#pragma once

#include "FlowTestSupport.h"

#include <dialog/DialogLogic.h>
#include <dialog/TaskQueue.h>
#include <dialog/TestSeam.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dialogtest {

using Dialog::View;

inline constexpr char kNoDevice[] = "Device was not found.";
inline constexpr char kPrompt[] = "Flash firmware F1.5 to F1.6";
inline constexpr char kFinished[] = "Send Finish, please reset your cooler to flash.";
inline constexpr char kSendFailed[] = "Send failed, please reconnect your cooler.";
inline constexpr char kNoSpace[] = "SD Card was not found or space not enough.";
inline constexpr char kFileLost[] = "Firmware file was lost.";
inline constexpr char kBusy[] = "The cooler is in use by another program.";
inline constexpr char kNoPermission[] = "No permission to open the cooler.";

inline bool IsProgressText(const std::string& text) {
    return text.rfind("Firmware Sending: ", 0) == 0;
}

// The percentage a progress text shows.
inline double ProgressOf(const std::string& text) {
    return std::stod(text.substr(std::string("Firmware Sending: ").size()));
}

// A cooler's device path as the Windows backend names it, for the device-change notices.
inline constexpr char kCoolerPath[] =
    R"(\\?\HID#VID_1044&PID_7A4D#hidraw2#{4D1E55B2-F16F-11CF-88CB-001111000030})";

class LogicTest : public flowtest::FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        defaultPackage_ = folder_ / "ITEPKG03.PKG";
        // The upload's pauses are real, so that a test can act while it runs.
        bus.SetRealSleep(true);
    }

    void TearDown() override {
        if (logic_) {
            EXPECT_TRUE(WaitForJobEnd());
        }
        // The logic closes the cooler it holds.
        logic_.reset();
        FlowTest::TearDown();
    }

    Dialog::Window MakeWindow() {
        Dialog::Window window;
        window.post = [this](std::function<void()> task) { tasks_.Post(std::move(task)); };
        window.render = [this](const View& view) {
            EXPECT_TRUE(tasks_.IsOwnerThread()) << "rendered off the window's thread";
            frames_.push_back(view);
        };
        window.askPackage = [this](const std::filesystem::path& folder) {
            askedIn_.push_back(folder);
            if (whileAsked_) {
                whileAsked_();
            }
            return answer_;
        };
        window.loadPackageFolder = [this] { return savedFolder_; };
        window.savePackageFolder = [this](const std::filesystem::path& folder) {
            savedFolder_ = folder;
        };
        window.isInFront = [this] { return inFront_; };
        window.downloadsFolder = folder_ / "Downloads";
        window.deviceLog = log_.Sink();
        window.jobLog = log_.Sink();
        return window;
    }

    // Makes the logic, with the package beside the program in the test's folder unless a test
    // says else, and has it take the window as shown.
    Dialog::DialogLogic& Show() {
        logic_ = std::make_unique<Dialog::DialogLogic>(MakeWindow(), defaultPackage_);
        logic_->OnInitialised();
        return *logic_;
    }

    // Runs what the workers posted until `done` holds; false when it did not within 20 s.
    bool RunUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            tasks_.RunPending();
            if (done()) {
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            tasks_.WaitForTask(std::chrono::milliseconds(10));
        }
    }

    bool WaitForJobEnd() {
        return RunUntil([this] { return !logic_->IsJobRunning(); });
    }

    // Until the buttons are disabled and the first progress text is shown.
    bool WaitForUpload() {
        return RunUntil(
            [this] { return !Current().beginEnabled && IsProgressText(Current().status); });
    }

    const View& Current() const { return logic_->CurrentView(); }

    Dialog::TaskQueue tasks_{{}};
    std::unique_ptr<Dialog::DialogLogic> logic_;
    std::vector<Dialog::View> frames_;
    flowtest::LogLines log_;
    std::filesystem::path defaultPackage_;
    // What the file dialog is answered with, what happens while it is open, and the folders it
    // was opened in.
    std::optional<std::filesystem::path> answer_;
    std::function<void()> whileAsked_;
    std::vector<std::filesystem::path> askedIn_;
    // The user's setting of the file dialog's folder.
    std::filesystem::path savedFolder_;
    // Whether the window is the foreground window.
    bool inFront_ = true;
};

} // namespace dialogtest
