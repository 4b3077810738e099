// The dots per inch a window is shown at: the window's own on Windows 10 1607 and later, where a
// window on a second monitor may have another than the first, else the screen's.
#pragma once

#include <windows.h>

namespace WinApp {

// GetDpiForWindow's signature (user32, Windows 10 1607 and later).
using GetWindowDpi = UINT(WINAPI*)(HWND);

// user32's GetDpiForWindow, looked up when the program runs; null where the system has none.
GetWindowDpi SystemWindowDpi();

// `window`'s DPI through `getDpi`; the screen's LOGPIXELSY without it, or when it gives none.
UINT WindowDpi(HWND window, GetWindowDpi getDpi);

} // namespace WinApp
