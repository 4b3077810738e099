#include "WindowPlace.h"

#include <algorithm>

namespace WinApp {
namespace {

RECT WorkAreaOf(HMONITOR monitor) {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    GetMonitorInfoW(monitor, &info);
    return info.rcWork;
}

// Moves `from`..`from + size` inside `low`..`high`, its low end last.
LONG KeptInside(LONG from, LONG size, LONG low, LONG high) {
    return std::max(low, std::min(from, high - size));
}

} // namespace

RECT CentredIn(const RECT& window, const RECT& area, const RECT& bounds) {
    const LONG width = window.right - window.left;
    const LONG height = window.bottom - window.top;
    const LONG left = KeptInside(area.left + (area.right - area.left - width) / 2, width,
                                 bounds.left, bounds.right);
    const LONG top = KeptInside(area.top + (area.bottom - area.top - height) / 2, height,
                                bounds.top, bounds.bottom);
    return {left, top, left + width, top + height};
}

RECT StartingWorkArea() {
    if (HWND front = GetForegroundWindow()) {
        if (HMONITOR monitor = MonitorFromWindow(front, MONITOR_DEFAULTTONULL))
            return WorkAreaOf(monitor);
    }
    POINT pointer{};
    GetCursorPos(&pointer);
    return WorkAreaOf(MonitorFromPoint(pointer, MONITOR_DEFAULTTOPRIMARY));
}

void CentreWindow(HWND window, const RECT& area) {
    RECT place{};
    GetWindowRect(window, &place);
    const RECT bounds = WorkAreaOf(MonitorFromRect(&area, MONITOR_DEFAULTTOPRIMARY));
    const RECT centred = CentredIn(place, area, bounds);
    SetWindowPos(window, nullptr, centred.left, centred.top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CentreOverOwner(HWND box, HWND owner) {
    RECT area{};
    if (owner == nullptr || GetWindowRect(owner, &area) == 0)
        area = StartingWorkArea();
    CentreWindow(box, area);
}

} // namespace WinApp
