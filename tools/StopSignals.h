// SIGINT and SIGTERM as a readable descriptor, so the virtual cooler ends cleanly between events
// and at once in the middle of a wait.
#pragma once

#include <chrono>

namespace OrvikTools {

class StopSignals {
public:
    // Blocks the two signals for the calling thread and takes them into a signalfd.
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    int Fd() const { return fd_; }

private:
    int fd_ = -1;
};

// Waits `delay`, or until `stopFd` is readable; false when a stop signal ended the wait.
bool WaitUnlessStopped(int stopFd, std::chrono::milliseconds delay);

} // namespace OrvikTools
