#include "PauseTimer.h"

namespace NymFirmware::Platform {

namespace {

// Windows 10 1803's flag, which mingw-w64's headers do not have yet. Earlier systems refuse it
// with ERROR_INVALID_PARAMETER.
constexpr DWORD HighResolutionFlag = 0x00000002;

HANDLE MakeHighResolutionTimer() {
    return ::CreateWaitableTimerExW(nullptr, nullptr, HighResolutionFlag, TIMER_ALL_ACCESS);
}

} // namespace

PauseTimer::PauseTimer() : timer_(MakeHighResolutionTimer()) {}

PauseTimer::~PauseTimer() {
    if (timer_ != nullptr) {
        ::CloseHandle(timer_);
    }
}

void PauseTimer::Wait(unsigned milliseconds) {
    // A negative due time is relative, in units of 100 ns.
    LARGE_INTEGER due{};
    due.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10'000;
    if (timer_ != nullptr && milliseconds > 0 &&
        ::SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE) &&
        ::WaitForSingleObject(timer_, INFINITE) == WAIT_OBJECT_0) {
        return;
    }
    ::Sleep(milliseconds);
}

bool PauseTimer::Available() {
    static const bool available = PauseTimer().HighResolution();
    return available;
}

} // namespace NymFirmware::Platform
