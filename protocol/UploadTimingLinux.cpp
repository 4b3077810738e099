/*
 * Saves the calling thread's timer slack, replaces it and later restores it.
 */
#include "UploadTiming.h"

#include <cooler/Cooler.h>

#include <sys/prctl.h>

namespace Cooler::Internal {

UploadTimingScope::UploadTimingScope() : restore_(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)) {
    // A failed query gives -1, so nothing is changed here or restored later.
    if (restore_ > 0) {
        prctl(PR_SET_TIMERSLACK, Cooler::UploadTimerSlackNs, 0, 0, 0);
    }
}

// Must run on the constructing thread, since slack is kept per thread.
UploadTimingScope::~UploadTimingScope() {
    if (restore_ > 0) {
        prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(restore_), 0, 0, 0);
    }
}

} // namespace Cooler::Internal

const char* Cooler::PauseMethod() {
    return "sleeps at the upload's timer slack of 1 us";
}
