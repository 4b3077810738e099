/*
 * Reads the thread's CPU clock and times 1 ms sleeps for the upload benchmarks.
 */
#include "BenchPlatform.h"

#include <cooler/Cooler.h>

#include <chrono>
#include <ctime>
#include <thread>

#include <sys/prctl.h>

namespace Bench {

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The clock counts nanoseconds and is read in well under a microsecond.
bool CpuClockFitsPauses() {
    return true;
}

std::optional<double> PlainSleepRatio(int sleeps) {
    // The slack belongs to the calling thread; it is saved here and put back after the loop, so
    // later sleeps are not affected.
    const int saved = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    prctl(PR_SET_TIMERSLACK, Cooler::UploadTimerSlackNs, 0, 0, 0);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < sleeps; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(saved), 0, 0, 0);
    // Elapsed over requested time: 2000 sleeps that take 2.1 s give 2.1 / 2.0 = 1.05.
    return took.count() / (sleeps * 1e-3);
}

} // namespace Bench
