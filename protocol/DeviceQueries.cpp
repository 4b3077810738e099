// The read-only questions put to the cooler: its firmware version and its free storage.
#include "Cooler.h"

#include <algorithm>
#include <array>

namespace {

using Reply = std::array<unsigned char, Cooler::ReplyLength>;
using CommandFrame = std::array<unsigned char, 9>;

constexpr unsigned char VersionCommand = 0xD6;
constexpr unsigned char FreeStorageCommand = 0xFA;
constexpr unsigned char FreeStorageSubCommand = 0x45;
// The free space is an unsigned 64-bit count, so value bytes past the eighth add nothing.
constexpr int MaxFreeStorageBytes = 8;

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
    return Ask(VersionCommand, 0x00, answered);
}

} // namespace

int GetFirmwareVersionNumber() {
    const Reply reply = AskVersion();
    return reply[2] * 10 + reply[3];
}

std::string GetFirmwareVersionText() {
    const Reply reply = AskVersion();
    return "F" + std::to_string(reply[2]) + "." + std::to_string(reply[3]);
}

bool GetFreeStorage(std::uint64_t& value) {
    bool answered = false;
    const Reply reply = Ask(FreeStorageCommand, FreeStorageSubCommand, answered);
    const int count = std::min<int>(reply[2], MaxFreeStorageBytes);
    std::uint64_t bytes = 0;
    for (int i = 0; i < count; ++i) {
        bytes |= static_cast<std::uint64_t>(reply[3 + i]) << (8 * i);
    }
    value = bytes;
    return answered;
}
