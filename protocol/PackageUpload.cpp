// Streams a package file to the cooler's storage card: a start frame with its size and name,
// the bytes in data frames, and an end frame with the mode byte.
#include "LinkInternal.h"
#include "UploadTiming.h"

#include <cooler/PackageFile.h>
#include <quillon/QuillonPlatform.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace Cooler {
namespace {

// Every frame is one report of the protocol's length.
constexpr int FrameLength = ProtocolReportLength;
constexpr int DataHeaderLength = 3;
// The package bytes in a full data frame.
constexpr int Chunk = FrameLength - DataHeaderLength;
// The package is read this many frames' worth at a time: memory stays the same whatever the
// package's size, and a read serves many frames.
constexpr std::size_t ChunksPerRead = 64;

// Every frame starts with the report ID and the command. The byte after the command is the start
// frame's sub-command, the end frame's mode byte and a data frame's count of payload bytes.
constexpr std::size_t ReportIdOffset = 0;
using Internal::CommandOffset;
constexpr std::size_t ArgumentOffset = 2;
// Start and end frames: the package size, four bytes, most significant first.
constexpr std::size_t SizeOffset = 3;
// Start frame: the name's length with its terminator, then the name.
constexpr std::size_t NameLengthOffset = 7;
constexpr std::size_t NameOffset = 8;

using Internal::UploadControlCommand;
constexpr unsigned char UploadStart = 0x01;
using Internal::UploadDataCommand;
constexpr unsigned char FullDataCount = 0xFD;
static_assert(FullDataCount == Chunk);

using Frame = std::array<unsigned char, FrameLength>;

std::mutex g_handlerLock;
MessageHandler g_messageHandler;

void ShowMessage(const std::string& text) {
    MessageHandler handler;
    {
        const std::lock_guard lock(g_handlerLock);
        handler = g_messageHandler;
    }
    if (handler) {
        handler(text);
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

// Pauses go through the platform layer like every other wait of the cooler traffic. They never
// end early.
void Pause(unsigned milliseconds) {
    NymFirmware::Platform::CurrentHidBackend().Sleep(milliseconds);
}

// The name and its terminator must lie within the start frame.
bool NameFits(const std::string& name) {
    return NameOffset + name.size() + 1 <= static_cast<std::size_t>(FrameLength);
}

void PutSize(Frame& frame, std::int32_t size) {
    const auto value = static_cast<std::uint32_t>(size);
    frame[SizeOffset] = static_cast<unsigned char>(value >> 24);
    frame[SizeOffset + 1] = static_cast<unsigned char>(value >> 16);
    frame[SizeOffset + 2] = static_cast<unsigned char>(value >> 8);
    frame[SizeOffset + 3] = static_cast<unsigned char>(value);
}

void BuildStartFrame(Frame& frame, std::int32_t size, const std::string& name) {
    frame.fill(0x00);
    frame[ReportIdOffset] = ReportId;
    frame[CommandOffset] = UploadControlCommand;
    frame[ArgumentOffset] = UploadStart;
    PutSize(frame, size);
    frame[NameLengthOffset] = static_cast<unsigned char>(name.size() + 1);
    std::memcpy(frame.data() + NameOffset, name.data(), name.size());
}

void BuildEndFrame(Frame& frame, std::int32_t size, std::uint8_t modeByte) {
    frame.fill(0x00);
    frame[ReportIdOffset] = ReportId;
    frame[CommandOffset] = UploadControlCommand;
    frame[ArgumentOffset] = modeByte;
    PutSize(frame, size);
}

void Publish(const UploadHooks& hooks, double value) {
    if (hooks.progress != nullptr) {
        hooks.progress->store(value);
    }
    if (hooks.onProgress) {
        hooks.onProgress(value);
    }
}

bool CancelRequested(const UploadHooks& hooks) {
    return hooks.cancel != nullptr && hooks.cancel->load(std::memory_order_relaxed);
}

// The package's bytes in order, read from the open file a block at a time.
class PackageReader {
public:
    explicit PackageReader(PackageFile& file)
        : file_(file), left_(file.Size()), block_(ChunksPerRead * Chunk) {}

    // Reads the first block ahead, so that a package that cannot be read at all fails before
    // anything is sent; false when it cannot be read.
    bool Prime() { return left_ == 0 || Refill(); }

    // The next `length` bytes into `destination`; false when the file fails or ends early.
    bool Take(unsigned char* destination, std::size_t length) {
        while (length > 0) {
            if (next_ == filled_ && !Refill()) {
                return false;
            }
            const std::size_t piece = std::min(length, filled_ - next_);
            std::memcpy(destination, block_.data() + next_, piece);
            destination += piece;
            next_ += piece;
            length -= piece;
        }
        return true;
    }

private:
    bool Refill() {
        const auto size = static_cast<std::size_t>(std::min<std::uintmax_t>(left_, block_.size()));
        if (size == 0 || !file_.ReadExactly(block_.data(), size)) {
            return false;
        }
        left_ -= size;
        filled_ = size;
        next_ = 0;
        return true;
    }

    PackageFile& file_;
    std::uintmax_t left_;
    std::vector<unsigned char> block_;
    std::size_t filled_ = 0;
    std::size_t next_ = 0;
};

// Sends the upload's frames in order, unless the caller stops it before one, and, when one fails
// or cannot be filled, says which it was.
class FrameSender {
public:
    FrameSender(const Internal::Channel& channel, int frames, const UploadHooks& hooks)
        : channel_(channel), frames_(frames), hooks_(hooks) {}

    Failure Send(const Frame& frame, int length, unsigned pauseMs) {
        if (CancelRequested(hooks_)) {
            return Here({.step = FailedStep::Cancelled});
        }
        if (Failure written = Internal::WriteFrame(channel_, frame.data(), length);
            written.Failed()) {
            return Here(written);
        }
        ++next_;
        Pause(pauseMs);
        return {};
    }

    // The failure, placed at the frame that was due next.
    Failure Here(Failure failure) const {
        failure.frame = next_;
        failure.frames = frames_;
        return failure;
    }

private:
    const Internal::Channel& channel_;
    int frames_;
    const UploadHooks& hooks_;
    int next_ = 0;
};

// The start and end frames around the data frames: the full ones and one for the remainder.
int FrameCount(std::int32_t size) {
    return 2 + size / Chunk + (size % Chunk != 0 ? 1 : 0);
}

Failure ReadFailure(const PackageFile& file, const FrameSender& sender) {
    return sender.Here({.step = FailedStep::ReadPackage, .error = file.Error()});
}

// Fills the data frame's payload with the package's next `length` bytes.
Failure FillData(Frame& frame, PackageReader& reader, std::size_t length, const PackageFile& file,
                 const FrameSender& sender) {
    if (!reader.Take(frame.data() + DataHeaderLength, length)) {
        return ReadFailure(file, sender);
    }
    return {};
}

// The full data frames, then the last one for the remainder. The last frame overwrites only
// the head of the frame: its tail keeps what the previous full frame left there.
Failure SendDataFrames(FrameSender& sender, Frame& frame, PackageReader& reader,
                       const PackageFile& file, std::int32_t size, const UploadHooks& hooks) {
    frame.fill(0x00);
    frame[ReportIdOffset] = ReportId;
    frame[CommandOffset] = UploadDataCommand;
    frame[ArgumentOffset] = FullDataCount;
    const int count = size / Chunk;
    const int remainder = size % Chunk;
    for (int i = 0; i < count; ++i) {
        if (Failure failed = FillData(frame, reader, Chunk, file, sender); failed.Failed()) {
            return failed;
        }
        if (Failure failed = sender.Send(frame, FrameLength, DataFramePauseMs); failed.Failed()) {
            return failed;
        }
        Publish(hooks, static_cast<double>(i) * 100.0 / static_cast<double>(count));
    }
    if (remainder == 0) {
        return {};
    }
    frame[ArgumentOffset] = static_cast<unsigned char>(remainder);
    if (Failure failed = FillData(frame, reader, static_cast<std::size_t>(remainder), file, sender);
        failed.Failed()) {
        return failed;
    }
    return sender.Send(frame, FrameLength, DataFramePauseMs);
}

Failure SendPackage(const Internal::Channel& channel, PackageFile& file, std::int32_t size,
                    const std::string& name, std::uint8_t modeByte, const UploadHooks& hooks) {
    Frame frame{};
    FrameSender sender(channel, FrameCount(size), hooks);
    PackageReader reader(file);
    if (!reader.Prime()) {
        return ReadFailure(file, sender);
    }
    BuildStartFrame(frame, size, name);
    if (Failure failed = sender.Send(frame, FrameLength, StartFramePauseMs); failed.Failed()) {
        return failed;
    }
    if (Failure failed = SendDataFrames(sender, frame, reader, file, size, hooks);
        failed.Failed()) {
        return failed;
    }
    BuildEndFrame(frame, size, modeByte);
    if (Failure failed = sender.Send(frame, FrameLength, EndFramePauseMs); failed.Failed()) {
        return failed;
    }
    Publish(hooks, 100.0);
    return {};
}

} // namespace

std::span<const unsigned char> DataFramePayload(std::span<const unsigned char> report) {
    if (report.size() <= static_cast<std::size_t>(DataHeaderLength) ||
        report[ReportIdOffset] != ReportId || report[CommandOffset] != UploadDataCommand) {
        return {};
    }
    const std::size_t count =
        std::min<std::size_t>(report[ArgumentOffset], report.size() - DataHeaderLength);
    return report.subspan(DataHeaderLength, count);
}

namespace Internal {

Failure Upload(const Channel& channel, PackageFile& package, const std::string& nameOnCooler,
               std::uint8_t modeByte, const UploadHooks& hooks) {
    if (!package.IsOpen()) {
        return {.step = FailedStep::OpenPackage, .error = package.Error()};
    }
    if (channel.reportLength != ProtocolReportLength) {
        return {.step = FailedStep::ReportLength, .value = channel.reportLength};
    }
    if (!NameFits(nameOnCooler)) {
        return {.step = FailedStep::NameTooLong,
                .value = static_cast<std::int64_t>(nameOnCooler.size())};
    }
    if (package.Size() > LargestPackage) {
        return {.step = FailedStep::PackageTooLarge,
                .value = static_cast<std::int64_t>(package.Size())};
    }
    const UploadTimingScope timing;
    return SendPackage(channel, package, static_cast<std::int32_t>(package.Size()), nameOnCooler,
                       modeByte, hooks);
}

} // namespace Internal

Failure Link::Upload(PackageFile& package, const std::string& nameOnCooler, std::uint8_t modeByte,
                     const UploadHooks& hooks) const {
    if (!IsOpen()) {
        return Internal::NotOpen();
    }
    return Internal::Upload(Transport(), package, nameOnCooler, modeByte, hooks);
}

void SetMessageHandler(MessageHandler handler) {
    const std::lock_guard lock(g_handlerLock);
    g_messageHandler = std::move(handler);
}

bool UploadPackage(const std::filesystem::path& path, std::uint8_t modeByte,
                   std::atomic<double>* progress) {
    return UploadPackageAs(path, PackageNameForCooler(path), modeByte, progress);
}

bool UploadPackageAs(const std::filesystem::path& path, const std::string& nameOnCooler,
                     std::uint8_t modeByte, std::atomic<double>* progress) {
    PackageFile package(path);
    if (!package.IsOpen()) {
        ShowMessage(OpenFailedText);
        return false;
    }
    UploadHooks hooks;
    hooks.progress = progress;
    return !Internal::Upload(Internal::SharedChannel(), package, nameOnCooler, modeByte, hooks)
                .Failed();
}

} // namespace Cooler
