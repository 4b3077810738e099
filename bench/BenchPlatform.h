// What the upload benchmark measures in each platform's own way: BenchPlatformLinux.cpp and
// BenchPlatformWindows.cpp.
#pragma once

#include <optional>

namespace Bench {

// The calling thread's CPU time, in seconds.
double ThreadCpuSeconds();
// Whether the thread's CPU clock is fine and cheap enough to read around every pause.
bool CpuClockFitsPauses();
// How much plain 1 ms sleeps at the upload's timer slack overshoot on this machine right now: the
// part of the wall ratio that pacing by sleeps cannot avoid. Nothing where threads have no timer
// slack.
std::optional<double> PlainSleepRatio(int sleeps);

} // namespace Bench
