// Drops into an elevated window: User Interface Privilege Isolation keeps the messages of a
// drag and drop from Explorer, which runs at a lower integrity level, out of a window started with
// "Run as administrator", unless the window lets them through.
#pragma once

#include <windows.h>

#include <array>

namespace WinApp {

// The message the shell copies a drop's data with; the SDK names it nowhere.
inline constexpr UINT WM_COPYGLOBALDATA = 0x0049;
// What a drop from Explorer sends to the window.
inline constexpr std::array<UINT, 3> kDropMessages{WM_DROPFILES, WM_COPYDATA, WM_COPYGLOBALDATA};

// ChangeWindowMessageFilterEx's signature (user32, Windows 7 and later).
using ChangeMessageFilter = BOOL(WINAPI*)(HWND, UINT, DWORD, PCHANGEFILTERSTRUCT);

// user32's ChangeWindowMessageFilterEx, looked up when the program runs; null where the system
// has none.
ChangeMessageFilter SystemMessageFilter();

// Lets every one of kDropMessages through to `window` with `change`; whether all went through.
// Without a `change` there is no filter to open, and nothing is done.
bool LetDropsThrough(HWND window, ChangeMessageFilter change);

} // namespace WinApp
