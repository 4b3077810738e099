// The pauses of the cooler traffic on Windows. Sleep ends on a tick of the system timer, every
// 15.6 ms unless some program has asked the whole system for a faster one, which would stretch
// each 1 ms pause of an upload fifteenfold. Since Windows 10 1803 a waitable timer made with
// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION ends on time on its own, and the system's timer stays as
// it is; before that, the upload asks for a 1 ms system timer while it runs and pauses with Sleep.
#pragma once

#include <windows.h>

namespace NymFirmware::Platform {

// One thread's pause timer: a high-resolution waitable timer where the system gives one, else
// nothing, and its pauses are Sleep's.
class PauseTimer {
public:
    // Makes the calling thread's high-resolution timer, or none where Windows refuses the flag.
    PauseTimer();
    // Takes `timer`, a waitable timer that this object closes; null makes a timer that sleeps.
    explicit PauseTimer(HANDLE timer) : timer_(timer) {}
    ~PauseTimer();
    PauseTimer(const PauseTimer&) = delete;
    PauseTimer& operator=(const PauseTimer&) = delete;

    // Whether the pauses end on the waitable timer rather than on the system timer's tick.
    bool HighResolution() const { return timer_ != nullptr; }
    // Waits `milliseconds` from now, never less; the next wait counts from its own start, so a
    // late pause is not made up for by a short one. Cannot fail: where the timer cannot be set,
    // it sleeps.
    void Wait(unsigned milliseconds);

    // Whether this system makes high-resolution timers; asked once, its answer kept.
    static bool Available();

private:
    HANDLE timer_;
};

} // namespace NymFirmware::Platform
