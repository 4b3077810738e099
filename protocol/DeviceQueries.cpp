// The read-only questions put to the cooler: its firmware version and its free storage.
#include <cooler/Cooler.h>

#include <algorithm>
#include <array>
#include <cstddef>

namespace {

using Reply = std::array<unsigned char, Cooler::ReplyLength>;
using CommandFrame = std::array<unsigned char, Cooler::CommandFrameLength>;

constexpr unsigned char VersionCommand = 0xD6;
constexpr unsigned char VersionSubCommand = 0x00;
constexpr std::size_t VersionMajorOffset = 2;
constexpr std::size_t VersionMinorOffset = 3;

constexpr unsigned char FreeStorageCommand = 0xFA;
constexpr unsigned char FreeStorageSubCommand = 0x45;
// The reply's count of value bytes, then the value, least significant byte first.
constexpr std::size_t FreeStorageCountOffset = 2;
constexpr std::size_t FreeStorageValueOffset = 3;
// The free space is an unsigned 64-bit count, so value bytes past the eighth add nothing.
constexpr std::size_t MaxFreeStorageBytes = 8;

// One exchange; a reply that never arrives reads as all zeros.
Reply Ask(unsigned char command, unsigned char subCommand, bool& answered) {
    const CommandFrame frame = {Cooler::ReportId, command, subCommand, 0, 0, 0, 0, 0, 0};
    Reply reply{};
    answered = SendAndReceive(frame.data(), reply.data());
    return reply;
}

// The version is read from whatever came back, answered or not.
Reply AskVersion() {
    bool answered = false;
    return Ask(VersionCommand, VersionSubCommand, answered);
}

} // namespace

int GetFirmwareVersionNumber() {
    const Reply reply = AskVersion();
    return reply[VersionMajorOffset] * 10 + reply[VersionMinorOffset];
}

std::string GetFirmwareVersionText() {
    const Reply reply = AskVersion();
    return "F" + std::to_string(reply[VersionMajorOffset]) + "." +
           std::to_string(reply[VersionMinorOffset]);
}

bool GetFreeStorage(std::uint64_t& value) {
    bool answered = false;
    const Reply reply = Ask(FreeStorageCommand, FreeStorageSubCommand, answered);
    const std::size_t count =
        std::min<std::size_t>(reply[FreeStorageCountOffset], MaxFreeStorageBytes);
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < count; ++i) {
        bytes |= static_cast<std::uint64_t>(reply[FreeStorageValueOffset + i]) << (8 * i);
    }
    value = bytes;
    return answered;
}
