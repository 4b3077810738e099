#include "WindowDpi.h"

#include "WinHandles.h"

namespace WinApp {

GetWindowDpi SystemWindowDpi() {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr)
        return nullptr;
    // The cast from FARPROC is how a function found at run time is called.
    return reinterpret_cast<GetWindowDpi>(
        reinterpret_cast<void (*)()>(GetProcAddress(user32, "GetDpiForWindow")));
}

UINT WindowDpi(HWND window, GetWindowDpi getDpi) {
    if (getDpi != nullptr) {
        if (const UINT dpi = getDpi(window); dpi != 0)
            return dpi;
    }
    const WindowDc screen(nullptr);
    return static_cast<UINT>(GetDeviceCaps(screen.Get(), LOGPIXELSY));
}

} // namespace WinApp
