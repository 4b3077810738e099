/*
 * Reads this process's peak memory from the kernel and runs child programs to their end. The
 * signal handler only sets a flag; the wait in RunProgram then wakes with EINTR, sees the flag and
 * passes the stop on to the child. That needs CatchInterrupts to be called first, since until then
 * the signals keep their earlier action.
 */
#include "MemoryBenchPlatform.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Bench {

namespace {

// Nothing resets it, so after one interrupt every later RunProgram returns -1 without starting a
// child.
volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int /*signal*/) {
    g_interrupted = 1;
}

} // namespace

std::uint64_t PeakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            // Skips the six characters of the label: "VmHWM:  2048 kB" yields 2048, returned as
            // 2097152 bytes.
            std::istringstream fields(line.substr(6));
            std::uint64_t kibibytes = 0;
            if (fields >> kibibytes) {
                return kibibytes * 1024;
            }
        }
    }
    // Without /proc: the process's own peak, plus its parent's where the parent's was higher.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

std::filesystem::path OwnProgram() {
    return std::filesystem::read_symlink("/proc/self/exe");
}

int RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    // Owns the writable strings argv points into, so it must not change once the pointers are
    // taken.
    std::vector<std::string> texts = {program.string()};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(texts.size() + 1);
    for (std::string& text : texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    if (g_interrupted != 0 ||
        posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    bool ended = false;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
        // The signal handlers do not restart the wait: an interrupt lands here.
        if (g_interrupted != 0 && !ended) {
            // Sent once only; the loop then waits on, so the child is still reaped and its status
            // returned.
            kill(child, SIGTERM);
            ended = true;
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    // A child ended by SIGTERM (15) gives 143.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

void CatchInterrupts() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a wait for the child returns with EINTR
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
}

bool Interrupted() {
    return g_interrupted != 0;
}

} // namespace Bench
