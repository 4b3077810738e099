/*
 * Turns two termination signals into input that poll can watch: the constructor blocks them and
 * opens a signalfd, and WaitUnlessStopped sleeps on that descriptor in place of a plain delay.
 */
#include "StopSignals.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace OrvikTools {

StopSignals::StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Unblocked signals would take their default action and end the process instead of waiting in
    // the signalfd.
    sigprocmask(SIG_BLOCK, &set, nullptr);
    fd_ = signalfd(-1, &set, SFD_CLOEXEC);
}

StopSignals::~StopSignals() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool WaitUnlessStopped(int stopFd, std::chrono::milliseconds delay) {
    const auto end = std::chrono::steady_clock::now() + delay;
    for (;;) {
        // Measured against a fixed end, so a wait resumed after EINTR does not grow. Rounding up
        // turns 0.4 ms left into 1, not into an early return.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return true;
        }
        pollfd stop{stopFd, POLLIN, 0};
        const int ready = ::poll(&stop, 1, static_cast<int>(left.count()));
        if (ready > 0) {
            return false;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

} // namespace OrvikTools
