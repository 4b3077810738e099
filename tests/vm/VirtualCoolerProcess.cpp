/*
 * Runs the virtual cooler tool as a child process and keeps what it prints. The constructor spawns
 * it with standard output and standard error on one pipe and hands the read end to a reader
 * thread, which cuts the bytes into lines under `lock_` and signals `changed_`. WaitForLine sleeps
 * on that signal. WaitForExit and Stop go through Reap, which stores the exit status and joins the
 * reader, so once a caller has a status the collected lines are complete.
 */
#include "VirtualCoolerProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {
constexpr const char* ToolName = "orvik-virtual-cooler";
}

VirtualCoolerProcess::VirtualCoolerProcess(const std::vector<std::string>& args) {
    int pipeFds[2];
    // Close-on-exec keeps the pipe out of other spawned programs, where a stray write end would
    // hold back the reader's end of file. The dup2 copies in the child do not carry the flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return;
    }
    std::vector<std::string> words{ToolName};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    pid_t pid = -1;
    const int result = posix_spawnp(&pid, ToolName, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (result != 0) {
        ::close(pipeFds[0]);
        return;
    }
    pid_ = pid;
    reader_ = std::thread([this, fd = pipeFds[0]] { ReadOutput(fd); });
}

VirtualCoolerProcess::~VirtualCoolerProcess() {
    Stop();
}

void VirtualCoolerProcess::ReadOutput(int fd) {
    std::string pending;
    char chunk[4096];
    ssize_t count = 0;
    while ((count = ::read(fd, chunk, sizeof(chunk))) > 0 || (count < 0 && errno == EINTR)) {
        pending.append(chunk, static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
        std::size_t end = 0;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::lock_guard guard(lock_);
            lines_.push_back(pending.substr(0, end));
            pending.erase(0, end + 1);
            changed_.notify_all();
        }
    }
    ::close(fd);
    const std::lock_guard guard(lock_);
    // A last line without a newline counts too.
    if (!pending.empty()) {
        lines_.push_back(pending);
    }
    ended_ = true;
    changed_.notify_all();
}

std::optional<std::string> VirtualCoolerProcess::WaitForLine(const std::string& prefix,
                                                             std::chrono::milliseconds timeout,
                                                             std::size_t from) {
    std::unique_lock guard(lock_);
    std::optional<std::string> found;
    changed_.wait_for(guard, timeout, [&] {
        for (std::size_t i = from; i < lines_.size(); ++i) {
            if (lines_[i].starts_with(prefix)) {
                found = lines_[i];
                return true;
            }
        }
        // Once the output has ended no line can follow, so the wait stops early with nothing
        // found.
        return ended_;
    });
    return found;
}

std::vector<std::string> VirtualCoolerProcess::Lines() const {
    const std::lock_guard guard(lock_);
    return lines_;
}

int VirtualCoolerProcess::Reap(int options) {
    int raw = 0;
    pid_t result = 0;
    do {
        result = ::waitpid(pid_, &raw, options);
    } while (result < 0 && errno == EINTR);
    // With WNOHANG, waitpid gives 0 while the child still runs; `status_` then stays empty.
    if (result != pid_) {
        return 0;
    }
    // A child ended by a signal has no exit status and is stored as -1.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    if (reader_.joinable()) {
        reader_.join();
    }
    return 1;
}

std::optional<int> VirtualCoolerProcess::WaitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A stored status means the child is reaped, and its pid must not be waited for again.
    while (pid_ > 0 && !status_) {
        if (Reap(WNOHANG) == 0 && std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        if (!status_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return status_;
}

int VirtualCoolerProcess::Stop() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGTERM);
        if (!WaitForExit(std::chrono::seconds(10))) {
            ::kill(pid_, SIGKILL);
            Reap(0);
        }
    }
    return status_.value_or(-1);
}
