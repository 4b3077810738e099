// Streams a package file to the cooler's storage card: a start frame with its size and name,
// the bytes in data frames, and an end frame with the mode byte.
#include "FailureRecord.h"
#include "UploadTiming.h"
#include <cooler/Cooler.h>
#include <cooler/PackageFile.h>

#include <quillon/QuillonPlatform.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace {

using Cooler::FailedStep;
using Cooler::Internal::Fail;

constexpr int FrameBufferLength = 10240;
// Start and end frames are built for the protocol's 256-byte report.
constexpr int ControlFrameLength = 256;
constexpr int DataHeaderLength = 3;
// Frames cover a report-ID byte, a command, a count and at least one payload byte.
constexpr int MinReportLength = DataHeaderLength + 1;
constexpr std::uintmax_t MaxPackageSize = 0x7FFFFFFF;

// Every frame starts with the report ID and the command. The byte after the command is the start
// frame's sub-command, the end frame's mode byte and a data frame's count of payload bytes.
constexpr std::size_t ReportIdOffset = 0;
constexpr std::size_t CommandOffset = 1;
constexpr std::size_t ArgumentOffset = 2;
// Start and end frames: the package size, four bytes, most significant first.
constexpr std::size_t SizeOffset = 3;
// Start frame: the name's length with its terminator, then the name.
constexpr std::size_t NameLengthOffset = 7;
constexpr int NameOffset = 8;

constexpr unsigned char UploadControlCommand = 0xF1;
constexpr unsigned char UploadStart = 0x01;
constexpr unsigned char UploadDataCommand = 0xF2;
constexpr unsigned char FullDataCount = 0xFD;
static_assert(FullDataCount == Cooler::ProtocolReportLength - DataHeaderLength);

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

struct Package {
    std::unique_ptr<unsigned char[]> bytes;
    std::int32_t size = 0;
};

// The whole file, or nothing when it is too large for the size field or cannot be read whole.
bool ReadPackage(PackageFile& file, Package& package) {
    if (file.Size() > MaxPackageSize) {
        return Fail(
            {.step = FailedStep::PackageTooLarge, .value = static_cast<std::int64_t>(file.Size())});
    }
    const auto size = static_cast<std::size_t>(file.Size());
    package.bytes.reset(new (std::nothrow) unsigned char[std::max<std::size_t>(size, 1)]);
    if (!package.bytes) {
        return Fail({.step = FailedStep::ReadPackage, .error = PackageFile::OutOfMemoryError()});
    }
    if (!file.ReadExactly(package.bytes.get(), size)) {
        return Fail({.step = FailedStep::ReadPackage, .error = file.Error()});
    }
    package.size = static_cast<std::int32_t>(size);
    return true;
}

// The name and its terminator must lie within the part of the start frame that is sent.
bool NameFits(const std::string& name, int reportLength) {
    const int sent = std::min(ControlFrameLength, reportLength);
    return NameOffset + name.size() + 1 <= static_cast<std::size_t>(sent);
}

using FrameBuffer = std::array<unsigned char, FrameBufferLength>;

void PutSize(FrameBuffer& frame, std::int32_t size) {
    const auto value = static_cast<std::uint32_t>(size);
    frame[SizeOffset] = static_cast<unsigned char>(value >> 24);
    frame[SizeOffset + 1] = static_cast<unsigned char>(value >> 16);
    frame[SizeOffset + 2] = static_cast<unsigned char>(value >> 8);
    frame[SizeOffset + 3] = static_cast<unsigned char>(value);
}

void BuildStartFrame(FrameBuffer& frame, std::int32_t size, const std::string& name) {
    frame.fill(0x00);
    frame[ReportIdOffset] = Cooler::ReportId;
    frame[CommandOffset] = UploadControlCommand;
    frame[ArgumentOffset] = UploadStart;
    PutSize(frame, size);
    frame[NameLengthOffset] = static_cast<unsigned char>(name.size() + 1);
    std::memcpy(frame.data() + NameOffset, name.data(), name.size());
}

void BuildEndFrame(FrameBuffer& frame, std::int32_t size, std::uint8_t modeByte) {
    frame.fill(0x00);
    frame[ReportIdOffset] = Cooler::ReportId;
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

// Sends the upload's frames in order, unless the caller stops it before one, and, when one fails
// or is not sent, notes which it was.
class FrameSender {
public:
    FrameSender(int frames, const UploadHooks& hooks) : frames_(frames), hooks_(hooks) {}

    bool Send(const unsigned char* frame, int length, unsigned pauseMs) {
        if (CancelRequested(hooks_)) {
            Fail({.step = FailedStep::Cancelled});
            Cooler::Internal::PlaceFailureInUpload(next_, frames_);
            return false;
        }
        if (!SendFrame(frame, length)) {
            Cooler::Internal::PlaceFailureInUpload(next_, frames_);
            return false;
        }
        ++next_;
        Pause(pauseMs);
        return true;
    }

private:
    int frames_;
    const UploadHooks& hooks_;
    int next_ = 0;
};

// The start and end frames around the data frames: the full ones and one for the remainder.
int FrameCount(const Package& package, int chunk) {
    return 2 + package.size / chunk + (package.size % chunk != 0 ? 1 : 0);
}

// The full data frames, then the last one for the remainder. The last frame overwrites only
// the head of the buffer: its tail keeps what the previous full frame left there.
bool SendDataFrames(FrameSender& sender, FrameBuffer& frame, const Package& package,
                    int reportLength, const UploadHooks& hooks) {
    frame.fill(0x00);
    frame[ReportIdOffset] = Cooler::ReportId;
    frame[CommandOffset] = UploadDataCommand;
    frame[ArgumentOffset] = FullDataCount;
    const int chunk = reportLength - DataHeaderLength;
    const int count = package.size / chunk;
    const int remainder = package.size % chunk;
    const unsigned char* bytes = package.bytes.get();
    for (int i = 0; i < count; ++i) {
        std::memcpy(frame.data() + DataHeaderLength, bytes + static_cast<std::size_t>(i) * chunk,
                    static_cast<std::size_t>(chunk));
        if (!sender.Send(frame.data(), reportLength, Cooler::DataFramePauseMs)) {
            return false;
        }
        Publish(hooks, static_cast<double>(i) * 100.0 / static_cast<double>(count));
    }
    if (remainder == 0) {
        return true;
    }
    frame[ArgumentOffset] = static_cast<unsigned char>(remainder);
    std::memcpy(frame.data() + DataHeaderLength, bytes + static_cast<std::size_t>(count) * chunk,
                static_cast<std::size_t>(remainder));
    return sender.Send(frame.data(), reportLength, Cooler::DataFramePauseMs);
}

bool SendPackage(const Package& package, const std::string& name, std::uint8_t modeByte,
                 int reportLength, const UploadHooks& hooks) {
    auto frame = std::make_unique<FrameBuffer>();
    FrameSender sender(FrameCount(package, reportLength - DataHeaderLength), hooks);
    BuildStartFrame(*frame, package.size, name);
    if (!sender.Send(frame->data(), ControlFrameLength, Cooler::StartFramePauseMs) ||
        !SendDataFrames(sender, *frame, package, reportLength, hooks)) {
        return false;
    }
    BuildEndFrame(*frame, package.size, modeByte);
    if (!sender.Send(frame->data(), ControlFrameLength, Cooler::EndFramePauseMs)) {
        return false;
    }
    Publish(hooks, 100.0);
    return true;
}

} // namespace

void SetMessageHandler(MessageHandler handler) {
    const std::lock_guard lock(g_handlerLock);
    g_messageHandler = std::move(handler);
}

bool UploadPackage(const std::filesystem::path& path, std::uint8_t modeByte,
                   std::atomic<double>* progress) {
    return UploadPackageAs(path, PackageNameForCooler(path), modeByte, progress);
}

bool UploadPackageAs(const std::filesystem::path& path, const std::string& name,
                     std::uint8_t modeByte, std::atomic<double>* progress) {
    UploadHooks hooks;
    hooks.progress = progress;
    return UploadPackageAs(path, name, modeByte, hooks);
}

bool UploadPackageAs(const std::filesystem::path& path, const std::string& name,
                     std::uint8_t modeByte, const UploadHooks& hooks) {
    Cooler::Internal::ClearFailure();
    PackageFile file(path);
    if (!file.IsOpen()) {
        ShowMessage(Cooler::OpenFailedText);
        return Fail({.step = FailedStep::OpenPackage, .error = file.Error()});
    }
    // L must not change while the upload runs; the frame buffer bounds the lengths it can serve.
    const int reportLength = g_reportLength;
    if (reportLength < MinReportLength || reportLength > FrameBufferLength) {
        return Fail({.step = FailedStep::ReportLength, .value = reportLength});
    }
    if (!NameFits(name, reportLength)) {
        return Fail(
            {.step = FailedStep::NameTooLong, .value = static_cast<std::int64_t>(name.size())});
    }
    Package package;
    if (!ReadPackage(file, package)) {
        return false;
    }
    const Cooler::Internal::UploadTimingScope timing;
    return SendPackage(package, name, modeByte, reportLength, hooks);
}
