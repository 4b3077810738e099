// How the uploading thread keeps the upload's 1 ms pauses close to 1 ms. One implementation per
// platform: UploadTimingLinux.cpp and UploadTimingWindows.cpp.
#pragma once

namespace Cooler::Internal {

// Sharpens the calling thread's sleeps while it lives. Linux: the thread's timer slack is
// tightened to Cooler::UploadTimerSlackNs. Windows: the system timer ticks every millisecond
// (timeBeginPeriod) instead of every 15.6 ms, which would stretch each pause to a whole tick.
class UploadTimingScope {
public:
    UploadTimingScope();
    ~UploadTimingScope();
    UploadTimingScope(const UploadTimingScope&) = delete;
    UploadTimingScope& operator=(const UploadTimingScope&) = delete;

private:
    // What the destructor restores: the saved timer slack on Linux, the timer period begun on
    // Windows; 0 when nothing was changed.
    int restore_ = 0;
};

} // namespace Cooler::Internal
