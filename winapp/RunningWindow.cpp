#include "RunningWindow.h"

#include <string>
#include <system_error>

namespace WinApp {
namespace {

constexpr wchar_t kRunningProperty[] = L"OrvikFlasher.RunningWindow";
constexpr wchar_t kFirstStartMutex[] = L"Local\\OrvikFlasher.FirstStart";
// A running window answers at once; one that is hung is given up on.
constexpr UINT kAnswerWaitMs = 5000;
constexpr DWORD kRetryMs = 50;

BOOL CALLBACK TakeRunningWindow(HWND window, LPARAM result) {
    if (GetPropW(window, kRunningProperty) == nullptr)
        return TRUE;
    *reinterpret_cast<HWND*>(result) = window;
    return FALSE;
}

HWND FindRunningWindow() {
    HWND found = nullptr;
    EnumWindows(&TakeRunningWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

} // namespace

void MarkRunningWindow(HWND window) {
    SetPropW(window, kRunningProperty, reinterpret_cast<HANDLE>(1));
}

void UnmarkRunningWindow(HWND window) {
    RemovePropW(window, kRunningProperty);
}

bool HandToRunningWindow(const std::optional<std::filesystem::path>& package) {
    HWND window = FindRunningWindow();
    if (window == nullptr)
        return false;
    // Made whole here: the running window has a working folder of its own.
    std::error_code error;
    const std::wstring path =
        package ? std::filesystem::absolute(*package, error).wstring() : std::wstring();
    if (path.size() > kLongestHandedPath)
        return false;
    // The start the user just made is in front; it lets the running window take the front.
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    AllowSetForegroundWindow(process);
    COPYDATASTRUCT data{kHandOverTag, static_cast<DWORD>(path.size() * sizeof(wchar_t)),
                        const_cast<wchar_t*>(path.data())};
    DWORD_PTR taken = 0;
    return SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                               SMTO_ABORTIFHUNG, kAnswerWaitMs, &taken) != 0 &&
           taken == TRUE;
}

bool IsHandOver(const COPYDATASTRUCT& data) {
    return data.dwData == kHandOverTag && data.cbData % sizeof(wchar_t) == 0 &&
           data.cbData <= kLongestHandedPath * sizeof(wchar_t) &&
           (data.cbData == 0 || data.lpData != nullptr);
}

std::optional<std::filesystem::path> HandedPackage(const COPYDATASTRUCT& data) {
    if (!IsHandOver(data) || data.cbData == 0)
        return std::nullopt;
    return std::filesystem::path(
        std::wstring(static_cast<const wchar_t*>(data.lpData), data.cbData / sizeof(wchar_t)));
}

void BringToFront(HWND window) {
    if (IsIconic(window))
        ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
}

FirstStart::FirstStart() : mutex_(CreateMutexW(nullptr, FALSE, kFirstStartMutex)) {
    another_ = mutex_ != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
}

bool HandToStartingWindow(const std::optional<std::filesystem::path>& package, DWORD patienceMs) {
    const ULONGLONG end = GetTickCount64() + patienceMs;
    for (;;) {
        if (HandToRunningWindow(package))
            return true;
        if (GetTickCount64() >= end)
            return false;
        Sleep(kRetryMs);
    }
}

} // namespace WinApp
