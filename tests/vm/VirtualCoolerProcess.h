// One running orvik-virtual-cooler, its output collected line by line while it runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

class VirtualCoolerProcess {
public:
    // Starts the tool found on PATH with `args`; Running() says whether that worked.
    explicit VirtualCoolerProcess(const std::vector<std::string>& args);
    // Stops the tool if it still runs.
    ~VirtualCoolerProcess();
    VirtualCoolerProcess(const VirtualCoolerProcess&) = delete;
    VirtualCoolerProcess& operator=(const VirtualCoolerProcess&) = delete;

    bool Running() const { return pid_ > 0; }
    // The first line from `from` on that starts with `prefix`, waiting up to `timeout` for it.
    std::optional<std::string> WaitForLine(const std::string& prefix,
                                           std::chrono::milliseconds timeout, std::size_t from = 0);
    std::vector<std::string> Lines() const;
    // Asks the tool to end (SIGTERM) and waits for it; its exit status, or -1 if it was killed.
    int Stop();
    // Waits for the tool to end by itself; its exit status, or nothing when it is still running.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout);

private:
    void ReadOutput(int fd);
    int Reap(int options);

    pid_t pid_ = -1;
    std::optional<int> status_;
    std::thread reader_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool ended_ = false;
};
