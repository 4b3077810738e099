#include "UploadTiming.h"

#include <windows.h>

#include <timeapi.h>

namespace Cooler::Internal {

namespace {

constexpr UINT UploadTimerPeriodMs = 1;

} // namespace

// The period is a request of the whole process that Windows honours until it is ended; each
// begin is paired with its end, so overlapping uploads and other requests stay balanced.
UploadTimingScope::UploadTimingScope() {
    if (::timeBeginPeriod(UploadTimerPeriodMs) == TIMERR_NOERROR) {
        restore_ = UploadTimerPeriodMs;
    }
}

UploadTimingScope::~UploadTimingScope() {
    if (restore_ != 0) {
        ::timeEndPeriod(static_cast<UINT>(restore_));
    }
}

} // namespace Cooler::Internal
