// The recording's file on Linux: open(2) without blocking, fstat and read.
#include "RecordingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace OrvikSim {

namespace {

std::string ErrorText(int error) {
    return std::generic_category().message(error);
}

std::string NotARecording(const struct stat& info) {
    if (S_ISDIR(info.st_mode)) {
        return "it is a folder";
    }
    if (!S_ISREG(info.st_mode)) {
        return "it is not a regular file";
    }
    if (info.st_size == 0) {
        return "it is empty";
    }
    return {};
}

} // namespace

RecordingFile::RecordingFile(const std::string& path) {
    // Non-blocking, so a FIFO in the recording's place cannot hold us in open(); a regular
    // file reads the same either way.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        problem_ = ErrorText(errno);
        return;
    }
    struct stat info {};
    problem_ = ::fstat(fd, &info) == 0 ? NotARecording(info) : ErrorText(errno);
    if (!problem_.empty()) {
        ::close(fd);
        return;
    }
    handle_ = fd;
}

RecordingFile::~RecordingFile() {
    if (handle_ != NoHandle) {
        ::close(static_cast<int>(handle_));
    }
}

std::size_t RecordingFile::ReadSome() {
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(handle_), buffer_.data(), buffer_.size());
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            problem_ = ErrorText(errno);
            return 0;
        }
    }
}

} // namespace OrvikSim
