// The console events that stop orvikflash's upload: Ctrl-C and Ctrl-Break stop it as the user's
// own request, once; closing the console, sign-out and shutdown stop it too, and hold the
// process, which Windows ends once the handler returns, until the upload has stopped and the
// cooler is closed.
#include <flow/HostSystem.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>

namespace {

using namespace std::chrono_literals;

TEST(HostConsoleEventTest, CtrlCAndCtrlBreakStopTheUploadOnceEach) {
    for (const DWORD event : {CTRL_C_EVENT, CTRL_BREAK_EVENT}) {
        std::atomic<bool> interrupted = false;
        const Host::InterruptCatcher catcher(interrupted);

        EXPECT_NE(Host::HandleConsoleEvent(event), 0) << event;
        EXPECT_TRUE(interrupted) << event;
        // A second one ends a tool that is stuck, through Windows' own handler.
        EXPECT_EQ(Host::HandleConsoleEvent(event), 0) << event;
    }
}

TEST(HostConsoleEventTest, ClosingSignOutAndShutdownHoldTheProcessUntilTheCatcherEnds) {
    for (const DWORD event : {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
        std::atomic<bool> interrupted = false;
        std::optional<Host::InterruptCatcher> catcher(std::in_place, interrupted);

        std::future<int> taken =
            std::async(std::launch::async, [event] { return Host::HandleConsoleEvent(event); });

        // The process ends when the handler returns: not while the upload may still be sending.
        EXPECT_EQ(taken.wait_for(300ms), std::future_status::timeout) << event;
        EXPECT_TRUE(interrupted) << event;
        catcher.reset();
        ASSERT_EQ(taken.wait_for(3s), std::future_status::ready) << event;
        EXPECT_NE(taken.get(), 0) << event;
    }
}

TEST(HostConsoleEventTest, WithoutACatcherEveryEventGoesToWindows) {
    for (const DWORD event : {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT,
                              CTRL_SHUTDOWN_EVENT}) {
        EXPECT_EQ(Host::HandleConsoleEvent(event), 0) << event;
    }
}

} // namespace
