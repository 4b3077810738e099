// What the memory benchmark needs of the platform, each in the platform's own way:
// MemoryBenchPlatformLinux.cpp and MemoryBenchPlatformWindows.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Bench {

// The most memory this process has held resident since it started, in bytes. Linux: VmHWM of
// /proc/self/status (ru_maxrss would count the parent's peak too: a child started by posix_spawn
// shares its parent's memory until exec, and exec carries that memory's peak into ru_maxrss).
// Windows: PeakWorkingSetSize of GetProcessMemoryInfo; Wine reads it from VmHWM too.
std::uint64_t PeakResidentBytes();

// The running program's own file.
std::filesystem::path OwnProgram();

// Runs `program` with `arguments` and waits for it to end. Its exit code, 128 plus the signal
// that ended it (Linux), or -1 when it could not be started or the process is Interrupted()
// already. The child shares this process's standard output and error.
int RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// From the call on, Ctrl-C (and on Linux SIGTERM and SIGHUP) no longer ends the process at once:
// it ends the child RunProgram waits for, if any, and sets Interrupted(), so the caller can clean
// up and return.
void CatchInterrupts();
bool Interrupted();

} // namespace Bench
