// The window's DPI, from the system's GetDpiForWindow where it has one, else the screen's.
#include "WindowDpi.h"

#include <gtest/gtest.h>

namespace {

UINT WINAPI DpiOf144(HWND) {
    return 144;
}
// The real GetDpiForWindow returns 0 for an invalid window, so zero has to count as no answer.
UINT WINAPI NoDpi(HWND) {
    return 0;
}

TEST(WindowDpiTest, TheWindowsOwnWhereTheSystemGivesItElseTheScreens) {
    HDC screen = GetDC(nullptr);
    // Read at run time, since the fallback value depends on the machine running the test.
    const UINT screenDpi = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSY));
    ReleaseDC(nullptr, screen);
    struct Case {
        const char* name;
        WinApp::GetWindowDpi getDpi;
        UINT dpi;
    };
    for (const Case& c : {Case{"the window's", &DpiOf144, 144},
                          Case{"no function (before Windows 10 1607)", nullptr, screenDpi},
                          Case{"none given", &NoDpi, screenDpi}})
        EXPECT_EQ(WinApp::WindowDpi(nullptr, c.getDpi), c.dpi) << c.name;
}

TEST(WindowDpiTest, TheSystemsFunctionIsFound) {
    EXPECT_NE(WinApp::SystemWindowDpi(), nullptr);
}

} // namespace
