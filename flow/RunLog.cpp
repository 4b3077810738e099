#include <flow/HostSystem.h>
#include <flow/RunLog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>

namespace Flow {
namespace {

// The part of the limit this run's own file may fill; the older runs keep the rest.
constexpr std::uintmax_t kRunShare = 4;
// A file name is the start time, "20270102-051609-123", then the program.
constexpr std::size_t kStampLength = 19;

struct CivilTime {
    std::chrono::year_month_day date;
    std::chrono::hh_mm_ss<std::chrono::milliseconds> time;
};

CivilTime Now() {
    const auto now =
        std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    const auto day = std::chrono::floor<std::chrono::days>(now);
    return {std::chrono::year_month_day(day), std::chrono::hh_mm_ss(now - day)};
}

// The time now in `format`, which takes the year, month, day, hours, minutes, seconds and
// milliseconds in that order.
std::string StampNow(const char* format) {
    const CivilTime now = Now();
    char text[32];
    std::snprintf(text, sizeof text, format, static_cast<int>(now.date.year()),
                  static_cast<unsigned>(now.date.month()), static_cast<unsigned>(now.date.day()),
                  static_cast<int>(now.time.hours().count()),
                  static_cast<int>(now.time.minutes().count()),
                  static_cast<int>(now.time.seconds().count()),
                  static_cast<int>(now.time.subseconds().count()));
    return text;
}

std::string FileStamp() {
    return StampNow("%04d%02u%02u-%02d%02d%02d-%03d");
}

bool IsRunLogName(const std::string& name) {
    if (name.size() <= kStampLength + 5 || !name.ends_with(".log")) {
        return false;
    }
    for (std::size_t index = 0; index < kStampLength; ++index) {
        const bool dash = index == 8 || index == 15;
        if (dash ? name[index] != '-' : (name[index] < '0' || name[index] > '9')) {
            return false;
        }
    }
    return name[kStampLength] == '-';
}

std::string ErrorText(int error) {
    return std::system_category().message(error) + " (" + std::to_string(error) + ")";
}

std::uintmax_t SizeOf(const std::filesystem::path& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

// Removes the oldest runs but `own` until `runs` of them are left and they hold at most `bytes`.
void RemoveOldRuns(const std::filesystem::path& own, std::size_t runs, std::uintmax_t bytes) {
    std::vector<std::filesystem::path> files = RunLogFiles(own.parent_path());
    std::erase(files, own);
    std::uintmax_t total = 0;
    for (const std::filesystem::path& file : files) {
        total += SizeOf(file);
    }
    for (std::size_t index = 0; index < files.size(); ++index) {
        if (files.size() - index <= runs && total <= bytes) {
            break;
        }
        total -= std::min(total, SizeOf(files[index]));
        std::error_code ignored;
        std::filesystem::remove(files[index], ignored);
    }
}

} // namespace

const char* LevelName(Severity severity) {
    switch (severity) {
    case Severity::Detail:
        return "debug";
    case Severity::Info:
        return "info";
    case Severity::Warning:
        break;
    }
    return "warning";
}

std::string LogTimestamp() {
    return StampNow("%04d-%02u-%02uT%02d:%02d:%02d.%03dZ");
}

std::vector<std::filesystem::path> RunLogFiles(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code kind;
        if (entry->is_regular_file(kind) &&
            IsRunLogName(Host::Utf8FromPath(entry->path().filename()))) {
            files.push_back(entry->path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

struct RunLog::File {
    Host::OutputFile output;
};

std::unique_ptr<RunLog> RunLog::Start(const std::filesystem::path& folder,
                                      const std::string& program, std::string& why,
                                      const RunLogLimits& limits) {
    if (folder.empty()) {
        why = "no folder for the log file (neither a home nor a state folder is set)";
        return nullptr;
    }
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) {
        why = "cannot make the log folder " + Host::Utf8FromPath(folder) + ": " +
              ErrorText(made.value());
        return nullptr;
    }
    const std::uintmax_t share = limits.bytes / kRunShare;
    // A name another run took in the same millisecond is left to it: this run waits for the
    // next one, so that the names keep the order of the starts.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path path = folder / (FileStamp() + "-" + program + ".log");
        bool empty = false;
        int error = 0;
        auto file = std::make_unique<File>(File{Host::OutputFile::Append(path, empty, error)});
        if (!file->output.IsOpen()) {
            why = "cannot write the log file " + Host::Utf8FromPath(path) + ": " + ErrorText(error);
            return nullptr;
        }
        if (empty) {
            return std::unique_ptr<RunLog>(
                new RunLog(std::move(file), path, limits.runs > 0 ? limits.runs - 1 : 0,
                           limits.bytes - share, {limits.runs, share, limits.queueBytes}));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    why = "cannot name a new log file in " + Host::Utf8FromPath(folder);
    return nullptr;
}

RunLog::RunLog(std::unique_ptr<File> file, std::filesystem::path path, std::size_t olderRuns,
               std::uintmax_t olderBytes, const RunLogLimits& limits)
    : file_(std::move(file)), path_(std::move(path)), olderRuns_(olderRuns),
      olderBytes_(olderBytes), fileBytesLeft_(limits.bytes), queueBytes_(limits.queueBytes),
      writer_([this] { WriteLines(); }) {}

RunLog::~RunLog() {
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_one();
    writer_.join();
}

void RunLog::Write(std::string_view category, std::string_view level, std::string_view text) {
    std::string line = LogTimestamp();
    line.append(" ").append(category).append(" ").append(level).append(": ").append(text);
    line.push_back('\n');
    {
        const std::lock_guard lock(mutex_);
        if (queued_.size() + line.size() > queueBytes_) {
            ++dropped_;
            return;
        }
        queued_ += line;
        ++queuedCount_;
    }
    wake_.notify_one();
}

void RunLog::Flush() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = queuedCount_;
    written_.wait(lock, [&] { return oldRunsRemoved_ && writtenCount_ >= target; });
}

int RunLog::Error() const {
    const std::lock_guard lock(mutex_);
    return error_;
}

void RunLog::OnFailure(std::function<void(const std::string&)> tell) {
    const std::lock_guard lock(mutex_);
    tell_ = std::move(tell);
}

// Keeps `lines` within what this run's file may still take: whole lines, then one that says
// the file is full.
void RunLog::FitShare(std::string& lines) {
    const std::string full = LogTimestamp() + " orvik.log warning: the log file is full; the " +
                             "rest of this run goes to standard error only\n";
    if (lines.size() + full.size() <= fileBytesLeft_) {
        fileBytesLeft_ -= lines.size();
        return;
    }
    const std::size_t room = fileBytesLeft_ > full.size() ? fileBytesLeft_ - full.size() : 0;
    const std::size_t end = room == 0 ? std::string::npos : lines.rfind('\n', room - 1);
    lines.resize(end == std::string::npos ? 0 : end + 1);
    lines += full;
    fileBytesLeft_ = 0;
}

// The writer's thread: first removes the runs this one leaves no room for (removing a file can
// take the disk a while, which the program's start would wait for), then takes what is queued
// as a whole and writes it without the lock, so that a slow disk holds up no thread that logs.
void RunLog::WriteLines() {
    RemoveOldRuns(path_, olderRuns_, olderBytes_);
    std::unique_lock lock(mutex_);
    oldRunsRemoved_ = true;
    written_.notify_all();
    for (;;) {
        wake_.wait(lock, [&] { return ending_ || !queued_.empty() || dropped_ > 0; });
        if (queued_.empty() && dropped_ == 0 && ending_) {
            return;
        }
        std::string lines = std::move(queued_);
        queued_.clear();
        if (dropped_ > 0) {
            lines += LogTimestamp() + " orvik.log warning: " + std::to_string(dropped_) +
                     " lines dropped, written faster than the disk took them\n";
            dropped_ = 0;
        }
        const std::uint64_t count = queuedCount_;
        const bool failed = error_ != 0;
        lock.unlock();
        int error = 0;
        std::string failure;
        if (!failed && fileBytesLeft_ > 0) {
            FitShare(lines);
            error = file_->output.Write(lines);
            if (error != 0) {
                failure = "cannot write the log file " + Host::Utf8FromPath(path_) + ": " +
                          ErrorText(error) + "; the log goes to standard error only";
            }
        }
        lock.lock();
        writtenCount_ = count;
        if (error != 0) {
            error_ = error;
            if (tell_) {
                const auto tell = tell_;
                lock.unlock();
                tell(failure);
                lock.lock();
            }
        }
        written_.notify_all();
    }
}

} // namespace Flow
