// A recording's file, read as a stream: opened without waiting on a FIFO or a device, and taken
// only when it is a regular file with bytes in it. One implementation per platform.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <streambuf>
#include <string>

namespace OrvikSim {

class RecordingFile : public std::streambuf {
public:
    explicit RecordingFile(const std::string& path);
    ~RecordingFile() override;
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    // Why the file is no recording, or the system's text for the error of its open or of a
    // read; empty while it reads.
    const std::string& Problem() const { return problem_; }

protected:
    int_type underflow() override {
        if (gptr() == egptr()) {
            const std::size_t got = handle_ == NoHandle ? 0 : ReadSome();
            if (got == 0) {
                return traits_type::eof();
            }
            setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
        }
        return traits_type::to_int_type(*gptr());
    }

private:
    static constexpr std::intptr_t NoHandle = -1;

    // The next bytes into `buffer_`: their number; 0 at the end, or on a failed read, which
    // `problem_` then tells.
    std::size_t ReadSome();

    std::intptr_t handle_ = NoHandle; // a file descriptor, or a HANDLE on Windows
    std::string problem_;
    std::array<char, 64 * 1024> buffer_{};
};

} // namespace OrvikSim
