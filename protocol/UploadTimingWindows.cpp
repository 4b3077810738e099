#include "UploadTiming.h"

#include "PauseTimer.h"

#include <cooler/Cooler.h>

#include <windows.h>

#include <timeapi.h>

namespace Cooler::Internal {

namespace {

constexpr UINT UploadTimerPeriodMs = 1;

UploadTimingScope::SystemTimer ThisSystemsTimer() {
    return {NymFirmware::Platform::PauseTimer::Available(),
            [](unsigned ms) -> unsigned { return ::timeBeginPeriod(ms); },
            [](unsigned ms) -> unsigned { return ::timeEndPeriod(ms); }};
}

} // namespace

UploadTimingScope::UploadTimingScope() : UploadTimingScope(ThisSystemsTimer()) {}

// The period is a request of the whole process that Windows honours until it is ended, and that
// makes the whole system tick faster: it is asked only where the pauses need it, and each begin
// is paired with its end, so overlapping uploads and other requests stay balanced.
UploadTimingScope::UploadTimingScope(const SystemTimer& timer) {
    if (!timer.preciseTimers && timer.begin(UploadTimerPeriodMs) == TIMERR_NOERROR) {
        restore_ = UploadTimerPeriodMs;
        end_ = timer.end;
    }
}

UploadTimingScope::~UploadTimingScope() {
    if (restore_ != 0) {
        end_(static_cast<unsigned>(restore_));
    }
}

} // namespace Cooler::Internal

const char* Cooler::PauseMethod() {
    return NymFirmware::Platform::PauseTimer::Available()
               ? "a high-resolution waitable timer"
               : "Sleep, with the system timer at 1 ms (timeBeginPeriod)";
}
