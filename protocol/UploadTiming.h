// How the uploading thread keeps the upload's 1 ms pauses close to 1 ms. One implementation per
// platform: UploadTimingLinux.cpp and UploadTimingWindows.cpp.
#pragma once

namespace Cooler::Internal {

// Sharpens the calling thread's pauses while it lives. Linux: the thread's timer slack is
// tightened to Cooler::UploadTimerSlackNs. Windows: where the transport pauses on a
// high-resolution timer, nothing changes; where the system has none, its timer ticks every
// millisecond (timeBeginPeriod) instead of every 15.6 ms, which would stretch each pause to a
// whole tick.
class UploadTimingScope {
public:
    UploadTimingScope();
    ~UploadTimingScope();
    UploadTimingScope(const UploadTimingScope&) = delete;
    UploadTimingScope& operator=(const UploadTimingScope&) = delete;

#ifdef _WIN32
    // The system's timer as the Windows scope sees it, so that tests can stand in for it.
    struct SystemTimer {
        bool preciseTimers;             // whether the transport's pauses have a precise timer
        unsigned (*begin)(unsigned ms); // timeBeginPeriod: 0 (TIMERR_NOERROR) on success
        unsigned (*end)(unsigned ms);   // timeEndPeriod
    };
    explicit UploadTimingScope(const SystemTimer& timer);
#endif

private:
    // What the destructor restores: the saved timer slack on Linux, the timer period begun on
    // Windows; 0 when nothing was changed.
    int restore_ = 0;
#ifdef _WIN32
    unsigned (*end_)(unsigned ms) = nullptr;
#endif
};

} // namespace Cooler::Internal
