// A recording of what passes between the program and the cooler, for a bug report
// (docs/recording.md). While a Recorder lives, every call of the transport goes through it to
// the HID backend it found installed, and each outcome that concerns a cooler is appended to a
// JSON Lines file as it happens, so that a crash or a pulled cable leaves a file that ends where
// the traffic ended.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace Flow {

struct RecordingOptions {
    // Which program recorded, e.g. "orvikflash 1.0.3.1".
    std::string program;
    // Keeps every data frame byte for byte; otherwise a run of data frames is kept as its count,
    // first and last frame and the SHA-256 of the package bytes it carried.
    bool fullFrames = false;
};

class Recorder {
public:
    // Creates the file (Host::OutputFile's rules: no link followed, no other user's file
    // emptied), writes the header and stands the recorder under the transport. Null when the file
    // cannot be created, with the platform's error code in `error`.
    static std::unique_ptr<Recorder> Start(const std::filesystem::path& path,
                                           const RecordingOptions& options, int& error);
    // Ends the recording, if End did not.
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Writes what it still holds and puts back the backend it found: what the transport does
    // afterwards is not recorded. Once no transport call is under way; later calls do nothing.
    void End();
    // Whether every line so far reached the file whole.
    bool Intact() const;
    // The platform's error code of the write that failed (a full disk: ENOSPC, ERROR_DISK_FULL);
    // 0 while the recording is intact. Nothing is written after it.
    int Error() const;

private:
    class Backend;
    explicit Recorder(std::unique_ptr<Backend> backend);

    std::unique_ptr<Backend> backend_;
    bool ended_ = false;
};

} // namespace Flow
