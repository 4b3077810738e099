// The protocol's operations on a cooler's transport as they stand, without the link's check that
// it still holds the cooler: the Link's methods and the program's plain-result functions (on
// g_device) both run on them.
#pragma once

#include <cooler/Cooler.h>

#include <array>

namespace Cooler {

namespace Internal {

// The commands of the protocol, in byte 1 of every frame; the cooler echoes a query's command in
// byte 1 of its reply.
inline constexpr unsigned char VersionCommand = 0xD6;
inline constexpr unsigned char FreeStorageCommand = 0xFA;
inline constexpr unsigned char UploadControlCommand = 0xF1;
inline constexpr unsigned char UploadDataCommand = 0xF2;
inline constexpr std::array<unsigned char, 4> Commands = {VersionCommand, FreeStorageCommand,
                                                          UploadControlCommand, UploadDataCommand};
inline constexpr std::size_t CommandOffset = 1;

// The transport a cooler's traffic goes through and the report length it was opened with.
struct Channel {
    NymFirmware::Quillon& device;
    int& reportLength;
};

// g_device and g_reportLength: the program's one cooler.
Channel SharedChannel();

// What an operation on a link that no longer holds the cooler gives.
inline Failure NotOpen() {
    return {.step = FailedStep::NoCooler};
}

// Opens the first cooler of the product table on g_device, with no link to hold it.
Failure OpenAny();
// Writes one report: the frame's first `length` bytes, zero-filled to the report length.
Failure WriteFrame(const Channel& channel, const unsigned char* frame, int length);
// Writes a query's frame and, when `reply` is not null, reads the reply into its 256 bytes.
Failure Exchange(const Channel& channel, const unsigned char* frame, unsigned char* reply);

Result<FirmwareVersion> Version(const Channel& channel);
Result<int> FirmwareVersionNumber(const Channel& channel);
Result<std::string> FirmwareVersionText(const Channel& channel);
Result<std::uint64_t> FreeStorage(const Channel& channel);

Failure Upload(const Channel& channel, PackageFile& package, const std::string& nameOnCooler,
               std::uint8_t modeByte, const UploadHooks& hooks);

} // namespace Internal
} // namespace Cooler
