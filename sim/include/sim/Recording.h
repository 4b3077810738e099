// A recording of the program's traffic with a cooler, as its reader takes it: the reports the
// program wrote, what the cooler did after each, and the limits within which a recording is
// taken. docs/recording.md describes the recordings.
#pragma once

#include <sim/SimHid.h>

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace OrvikSim {

// A report the cooler sent back, and how long after the report it answers it arrived.
struct RecordedReply {
    std::vector<std::uint8_t> bytes;
    double delayMs = 0;
};

// One report the program wrote, or a run of data frames kept as their summary, with what the
// cooler did after it.
struct RecordedStep {
    int line = 0; // in the recording's file, from 1
    double t = 0; // milliseconds from the recording's start
    bool dataRun = false;
    std::vector<std::uint8_t> report; // the report written; a run's first frame
    int error = 0;                    // the write's error code; 0 when it succeeded
    // A run of data frames: their number, the bytes they carried and those bytes' SHA-256, and
    // its last frame.
    unsigned frames = 0;
    std::uint64_t bytes = 0;
    std::string sha256;
    std::vector<std::uint8_t> last;
    // The reports read after this one and before the next write.
    std::vector<RecordedReply> replies;
    // The cooler was gone after this step: nothing in the recording succeeded afterwards.
    bool vanish = false;
};

// What a recording may hold; a recording beyond one is refused at load, naming its line
// (docs/recording.md). They bound the time a replay can wait and the memory its reader takes,
// whatever the file: the reader keeps a run of data frames as its summary, so a recording's
// memory does not grow with its package.
inline constexpr std::size_t MaxLineBytes = 64 * 1024;
inline constexpr int MaxLines = 1 << 25;    // a --record-full upload of the largest package fits
inline constexpr double MaxWaitMs = 60'000; // a reply's delay, a pause, a read's bound
inline constexpr std::size_t MaxSteps = 16'384; // writes, a run of data frames counting once
inline constexpr std::size_t MaxReplies = 16'384;
inline constexpr std::uint64_t MaxDataFrames = 1ULL << 31;
// The largest package the upload sends, Cooler::LargestPackage: less than 2 GiB.
inline constexpr std::uint64_t MaxDataBytes = (1ULL << 31) - 1;
inline constexpr std::size_t MaxDescriptorBytes = 4096; // the kernel's bound

struct Recording {
    DeviceTraits device;
    int deviceLine = 0;                   // the line of the device that `device` describes
    std::vector<std::uint8_t> descriptor; // the cooler's report descriptor, where recorded
    std::string program;
    std::string platform;
    bool fullFrames = false;
    // Reports read before the program's first write.
    std::vector<RecordedReply> waiting;
    std::vector<RecordedStep> steps;
    // The lines the file has, and why reading stopped early: a file cut short reads up to its
    // last whole line.
    int lines = 0;
    std::string problem;
};

// Reads a recording line by line. A line that does not parse, as the half-written last line of
// a recording cut short, ends it there and says so in `problem`; a recording without its header
// or device, or beyond one of the limits above, has no steps and a problem. The `write` lines of
// a --record-full upload's data frames become one run, as a `data` line would have them.
Recording ReadRecording(std::istream& in);
Recording ParseRecording(const std::string& text);
// The recording in the file at `path`. A file that is not a regular one with bytes in it (a
// folder, a FIFO, a device, an empty file) is refused as it is opened, without waiting on it;
// the problem then tells why, without the path, which its caller names.
Recording LoadRecording(const std::string& path);

} // namespace OrvikSim
