// The log file of one run of the program or the tool: beside what goes to standard error, every
// line with its time, category and level, in the user's state folder, for a bug report.
#pragma once

#include <flow/FlowLog.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Flow {

struct RunLogLimits {
    std::size_t runs = 20;                      // the files kept, this run's included
    std::uintmax_t bytes = 10u * 1024u * 1024u; // all of them together
    std::size_t queueBytes = 1024u * 1024u;     // lines waiting for the writer
};

// The level a line of `severity` carries in a run log: debug, info or warning.
const char* LevelName(Severity severity);

// The run logs in `folder`, oldest first; other files there are not the log's.
std::vector<std::filesystem::path> RunLogFiles(const std::filesystem::path& folder);

class RunLog {
public:
    // Opens this run's file in `folder` (created if need be), named by its start time (UTC) and
    // `program`; the writer then removes the oldest runs there until this one fits the limits.
    // Null when the folder cannot be made or written, with `why` saying so in a line for the user.
    static std::unique_ptr<RunLog> Start(const std::filesystem::path& folder,
                                         const std::string& program, std::string& why,
                                         const RunLogLimits& limits = {});
    // Writes what is left and ends the writer.
    ~RunLog();
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    // Queues one line for the writer; never waits on the disk. A line that finds the queue
    // full is dropped, and the file says how many were.
    void Write(std::string_view category, std::string_view level, std::string_view text);
    // Waits until the old runs are removed and every line queued so far is in the file, or
    // failed to be.
    void Flush();
    const std::filesystem::path& Path() const { return path_; }
    // The platform's error code of the first write that failed, 0 while none has.
    int Error() const;
    // Called once, on the writer's thread, with a line for the user when a write fails.
    void OnFailure(std::function<void(const std::string&)> tell);

private:
    struct File;
    RunLog(std::unique_ptr<File> file, std::filesystem::path path, std::size_t olderRuns,
           std::uintmax_t olderBytes, const RunLogLimits& limits);
    void WriteLines();
    void FitShare(std::string& lines);

    std::unique_ptr<File> file_;
    std::filesystem::path path_;
    // The runs before this one that may stay, and the bytes they may hold.
    std::size_t olderRuns_;
    std::uintmax_t olderBytes_;
    std::uintmax_t fileBytesLeft_;
    std::size_t queueBytes_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable written_;
    std::string queued_;
    std::size_t dropped_ = 0;
    std::uint64_t queuedCount_ = 0;
    std::uint64_t writtenCount_ = 0;
    bool oldRunsRemoved_ = false;
    bool ending_ = false;
    int error_ = 0;
    std::function<void(const std::string&)> tell_;
    std::thread writer_;
};

// The time as run logs write it: 2027-01-02T05:16:09.123Z.
std::string LogTimestamp();

} // namespace Flow
