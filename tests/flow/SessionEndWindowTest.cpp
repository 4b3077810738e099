// orvikflash.exe loads user32.dll (hid.dll and SetupAPI do), and Windows then tells it of
// sign-out and shutdown through its windows, not through console events: the catcher's hidden
// window takes them, and holds the session's end as the console handler does. Wine makes windows
// only with a display: the test runs on one (cmake/wine-gui-run.sh).
#include <flow/HostSystem.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(SessionEndWindowTest, TheSessionsEndIsHeldUntilTheCatcherEnds) {
    std::atomic<bool> interrupted = false;
    std::optional<Host::InterruptCatcher> catcher(std::in_place, interrupted);
    HWND window = FindWindowW(L"OrvikFlash.SessionEnd", nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_NE(SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), 0);
    EXPECT_FALSE(interrupted) << "asked, not yet ending";

    std::future<void> ended = std::async(std::launch::async, [window] {
        SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    });

    // Heard as soon as the message arrives, which a loaded machine may delay; then held.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!interrupted && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(ended.wait_for(100ms), std::future_status::timeout) << "held until the catcher ends";
    catcher.reset();
    EXPECT_EQ(ended.wait_for(3s), std::future_status::ready);
    EXPECT_EQ(FindWindowW(L"OrvikFlash.SessionEnd", nullptr), nullptr);
}

} // namespace
