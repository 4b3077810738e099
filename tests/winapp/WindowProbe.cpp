// orvik_window_probe.exe: looks at OrvikFlasher.exe's window from another program, as a tester
// at the screen would, for checks that run the real program (the VM's checks through Wine).
//   orvik_window_probe.exe wait TEXT SECONDS   waits until the banner shows TEXT; prints what it
//                                              shows last; 0 when TEXT came within SECONDS
//   orvik_window_probe.exe follow FILE SECONDS prints each text the banner shows, a line each,
//                                              as it comes, for SECONDS; whenever FILE appears,
//                                              deletes it and presses "Begin"
// "Begin" is pressed as a user would: Enter in the window, whose default button it is.
// 1 when the window or its banner is not there, or TEXT did not come; 2 for a wrong command line.
// One probe that follows the window starts once: under emulation each start of a windowed
// program costs many seconds.
#include <flow/HostWideText.h>

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr wchar_t kTitle[] = L"Orvik Flasher";
// The window class of the program's custom-drawn controls (winapp/UiBase.cpp), of which the
// banner is the one.
constexpr wchar_t kBannerClass[] = L"OrvikUiBase";

// Stops the enumeration at the program's top-level window, whose title starts with its name.
BOOL CALLBACK TakeProgramWindow(HWND window, LPARAM result) {
    wchar_t title[256] = {};
    GetWindowTextW(window, title, 256);
    if (IsWindowVisible(window) && std::wcsncmp(title, kTitle, std::wcslen(kTitle)) == 0) {
        *reinterpret_cast<HWND*>(result) = window;
        return FALSE;
    }
    return TRUE;
}

HWND FindProgramWindow() {
    HWND found = nullptr;
    EnumWindows(&TakeProgramWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

// The banner's text, which is also what a screen reader reads; nothing without the window.
bool BannerText(std::wstring& text) {
    const HWND window = FindProgramWindow();
    // By its class: the dialog's placeholder for the banner has the banner's control ID too.
    const HWND banner =
        window != nullptr ? FindWindowExW(window, nullptr, kBannerClass, nullptr) : nullptr;
    if (banner == nullptr) {
        return false;
    }
    wchar_t buffer[512] = {};
    DWORD_PTR copied = 0;
    // Bounded: a window that hangs must not hang the check.
    if (SendMessageTimeoutW(banner, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buffer),
                            SMTO_ABORTIFHUNG, 2000, &copied) == 0) {
        return false;
    }
    text.assign(buffer, copied);
    return true;
}

int Wait(const std::wstring& expected, int seconds) {
    std::wstring shown;
    bool seen = false;
    // By the clock: under emulation one look at the window can take longer than the pause.
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
    for (;;) {
        seen = BannerText(shown) || seen;
        if ((seen && shown == expected) || GetTickCount64() >= deadline) {
            break;
        }
        Sleep(100);
    }
    std::printf("%s\n", seen ? Host::Utf8FromUtf16(shown).c_str() : "(no window)");
    return seen && shown == expected ? 0 : 1;
}

int PressBegin();

int Follow(const std::wstring& trigger, int seconds) {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
    std::wstring shown;
    std::wstring last;
    bool seen = false;
    while (GetTickCount64() < deadline) {
        // The window starts with an empty banner; a message box of the program has no banner.
        if (BannerText(shown) && !shown.empty() && shown != last) {
            std::printf("%s\n", Host::Utf8FromUtf16(shown).c_str());
            std::fflush(stdout);
            last = shown;
            seen = true;
        }
        if (DeleteFileW(trigger.c_str()) && PressBegin() != 0) {
            std::printf("(the key was not sent)\n");
            std::fflush(stdout);
        }
        Sleep(100);
    }
    return seen ? 0 : 1;
}

int PressBegin() {
    const HWND window = FindProgramWindow();
    if (window == nullptr) {
        std::printf("(no window)\n");
        return 1;
    }
    SetForegroundWindow(window);
    Sleep(500);
    INPUT keys[2] = {};
    keys[0].type = INPUT_KEYBOARD;
    keys[0].ki.wVk = VK_RETURN;
    keys[1] = keys[0];
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    return SendInput(2, keys, sizeof(INPUT)) == 2 ? 0 : 1;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 4 && std::wcscmp(argv[1], L"wait") == 0) {
        return Wait(argv[2], _wtoi(argv[3]));
    }
    if (argc == 4 && std::wcscmp(argv[1], L"follow") == 0) {
        return Follow(argv[2], _wtoi(argv[3]));
    }
    std::fprintf(stderr, "usage: orvik_window_probe.exe wait TEXT SECONDS | follow FILE SECONDS\n");
    return 2;
}
