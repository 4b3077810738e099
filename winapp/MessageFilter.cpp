#include "MessageFilter.h"

namespace WinApp {

ChangeMessageFilter SystemMessageFilter() {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr)
        return nullptr;
    // The cast from FARPROC is how a function found at run time is called.
    return reinterpret_cast<ChangeMessageFilter>(
        reinterpret_cast<void (*)()>(GetProcAddress(user32, "ChangeWindowMessageFilterEx")));
}

bool LetDropsThrough(HWND window, ChangeMessageFilter change) {
    if (change == nullptr)
        return false;
    bool all = true;
    // Each message on its own: one refused leaves the others let through.
    for (const UINT message : kDropMessages) {
        CHANGEFILTERSTRUCT status{};
        status.cbSize = sizeof(status);
        all = change(window, message, MSGFLT_ALLOW, &status) != FALSE && all;
    }
    return all;
}

} // namespace WinApp
