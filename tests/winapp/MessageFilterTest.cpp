// What the window lets through its message filter, for drops from Explorer into a window run as
// administrator. Wine does not isolate integrity levels, so the calls are checked, not their
// effect.
#include "MessageFilter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One call as the recorder saw it. The size is copied out of the status structure because the
// recorder cannot rely on that pointer after the call returns.
struct FilterCall {
    HWND window;
    UINT message;
    DWORD action;
    DWORD size;
};
// Global because the recorder is passed as a plain function pointer, which can carry no state;
// each round has to reset both variables.
std::vector<FilterCall> g_calls;
UINT g_refused = 0;

// The signature and calling convention must match the system function it stands in for.
BOOL WINAPI RecordFilterChange(HWND window, UINT message, DWORD action,
                               PCHANGEFILTERSTRUCT status) {
    g_calls.push_back({window, message, action, status != nullptr ? status->cbSize : 0});
    return message == g_refused ? FALSE : TRUE;
}

TEST(MessageFilterTest, EachMessageOfADropIsLetThroughOnItsOwnEvenAfterARefusal) {
    // The recorder only stores the handle, so no real window is needed here.
    const HWND window = reinterpret_cast<HWND>(0x1234);
    struct Case {
        UINT refused;
        bool allThrough;
    };
    // With WM_DROPFILES refused, the result must be false, yet all three messages must still have
    // been tried.
    for (const Case c : {Case{0, true}, Case{WM_DROPFILES, false}, Case{WM_COPYDATA, false}}) {
        g_calls.clear();
        g_refused = c.refused;
        EXPECT_EQ(WinApp::LetDropsThrough(window, &RecordFilterChange), c.allThrough) << c.refused;
        std::vector<UINT> messages;
        for (const FilterCall& call : g_calls) {
            EXPECT_EQ(call.window, window);
            EXPECT_EQ(call.action, static_cast<DWORD>(MSGFLT_ALLOW));
            EXPECT_EQ(call.size, sizeof(CHANGEFILTERSTRUCT));
            messages.push_back(call.message);
        }
        // Comparing whole lists also checks order and count, so a round without calls fails.
        EXPECT_EQ(messages, (std::vector<UINT>{WM_DROPFILES, WM_COPYDATA, 0x0049})) << c.refused;
    }
}

TEST(MessageFilterTest, WithoutTheSystemsFunctionNothingIsCalled) {
    EXPECT_FALSE(WinApp::LetDropsThrough(reinterpret_cast<HWND>(0x1234), nullptr));
}

TEST(MessageFilterTest, TheSystemsFunctionIsFoundAndTakesTheWindowsMessages) {
    const WinApp::ChangeMessageFilter change = WinApp::SystemMessageFilter();
    ASSERT_NE(change, nullptr);
    // The system's function needs a real window, though not a visible one.
    HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 10, 10, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(WinApp::LetDropsThrough(window, change));
    DestroyWindow(window);
}

} // namespace
