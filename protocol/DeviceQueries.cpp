// The read-only questions put to the cooler: its firmware version and its free storage.
#include "LinkInternal.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace Cooler {
namespace {

using Reply = std::array<unsigned char, ReplyLength>;
using CommandFrame = std::array<unsigned char, CommandFrameLength>;

using Internal::FreeStorageCommand;
using Internal::VersionCommand;

constexpr unsigned char VersionSubCommand = 0x00;
constexpr std::size_t VersionMajorOffset = 2;
constexpr std::size_t VersionMinorOffset = 3;

constexpr unsigned char FreeStorageSubCommand = 0x45;
// The reply's count of value bytes, then the value, least significant byte first.
constexpr std::size_t FreeStorageCountOffset = 2;
constexpr std::size_t FreeStorageValueOffset = 3;
// The free space is an unsigned 64-bit count, so value bytes past the eighth add nothing.
constexpr std::size_t MaxFreeStorageBytes = 8;

// One exchange; a reply that never arrives reads as all zeros.
Result<Reply> Ask(const Internal::Channel& channel, unsigned char command,
                  unsigned char subCommand) {
    const CommandFrame frame = {ReportId, command, subCommand, 0, 0, 0, 0, 0, 0};
    Result<Reply> reply;
    reply.failure = Internal::Exchange(channel, frame.data(), reply.value.data());
    return reply;
}

} // namespace

std::string VersionText(int major, int minor) {
    return "F" + std::to_string(major) + "." + std::to_string(minor);
}

std::string NewestFirmwareText() {
    // 16 splits into 16 / 10 = 1 and 16 % 10 = 6, giving "F1.6".
    return VersionText(NewestFirmware / 10, NewestFirmware % 10);
}

namespace Internal {

Result<FirmwareVersion> Version(const Channel& channel) {
    const Result<Reply> reply = Ask(channel, VersionCommand, VersionSubCommand);
    return {{reply.value[VersionMajorOffset], reply.value[VersionMinorOffset]}, reply.failure};
}

Result<int> FirmwareVersionNumber(const Channel& channel) {
    const Result<FirmwareVersion> version = Version(channel);
    return {version.value.Number(), version.failure};
}

Result<std::string> FirmwareVersionText(const Channel& channel) {
    const Result<FirmwareVersion> version = Version(channel);
    return {version.value.Text(), version.failure};
}

Result<std::uint64_t> FreeStorage(const Channel& channel) {
    const Result<Reply> reply = Ask(channel, FreeStorageCommand, FreeStorageSubCommand);
    const std::size_t count =
        std::min<std::size_t>(reply.value[FreeStorageCountOffset], MaxFreeStorageBytes);
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < count; ++i) {
        bytes |= static_cast<std::uint64_t>(reply.value[FreeStorageValueOffset + i]) << (8 * i);
    }
    return {bytes, reply.failure};
}

} // namespace Internal

Result<FirmwareVersion> Link::Version() const {
    return IsOpen() ? Internal::Version(Transport())
                    : Result<FirmwareVersion>{.failure = Internal::NotOpen()};
}

Result<int> Link::FirmwareVersionNumber() const {
    return IsOpen() ? Internal::FirmwareVersionNumber(Transport())
                    : Result<int>{.failure = Internal::NotOpen()};
}

Result<std::string> Link::FirmwareVersionText() const {
    return IsOpen()
               ? Internal::FirmwareVersionText(Transport())
               : Result<std::string>{.value = VersionText(0, 0), .failure = Internal::NotOpen()};
}

Result<std::uint64_t> Link::FreeStorage() const {
    return IsOpen() ? Internal::FreeStorage(Transport())
                    : Result<std::uint64_t>{.failure = Internal::NotOpen()};
}

int GetFirmwareVersionNumber() {
    return Internal::FirmwareVersionNumber(Internal::SharedChannel()).value;
}

std::string GetFirmwareVersionText() {
    return Internal::FirmwareVersionText(Internal::SharedChannel()).value;
}

bool GetFreeStorage(std::uint64_t& value) {
    const Result<std::uint64_t> free = Internal::FreeStorage(Internal::SharedChannel());
    value = free.value;
    return !free.Failed();
}

} // namespace Cooler
