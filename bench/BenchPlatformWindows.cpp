#include "BenchPlatform.h"

#include <windows.h>

#include <cstdint>

namespace Bench {

namespace {

double Seconds(const FILETIME& time) {
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<double>(ticks) * 100e-9;
}

} // namespace

double ThreadCpuSeconds() {
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) {
        return 0.0;
    }
    return Seconds(kernel) + Seconds(user);
}

// GetThreadTimes advances in scheduler ticks (15.6 ms on Windows, 10 ms under Wine), and under
// Wine one reading costs some 90 us: read around each 1 ms pause, it would measure nothing and
// add seconds to the wall time.
bool CpuClockFitsPauses() {
    return false;
}

// Windows has no timer slack; its pauses follow the system timer, which the upload sets to 1 ms.
std::optional<double> PlainSleepRatio(int /*sleeps*/) {
    return std::nullopt;
}

} // namespace Bench
