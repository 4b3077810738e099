// The protocol's operations on g_device as they stand, without the link's check that it still
// holds the cooler: the Link's methods and the program's plain-result functions both run on them.
#pragma once

#include <cooler/Cooler.h>

namespace Cooler::Internal {

// What an operation on a link that no longer holds the cooler gives.
inline Failure NotOpen() {
    return {.step = FailedStep::NoCooler};
}

// Opens the first cooler of the product table on g_device, with no link to hold it.
Failure OpenAny();
// Writes one report: the frame's first `length` bytes, zero-filled to the report length.
Failure WriteFrame(const unsigned char* frame, int length);
// Writes a query's frame and, when `reply` is not null, reads the reply into its 256 bytes.
Failure Exchange(const unsigned char* frame, unsigned char* reply);

Result<int> FirmwareVersionNumber();
Result<std::string> FirmwareVersionText();
Result<std::uint64_t> FreeStorage();

Failure Upload(PackageFile& package, const std::string& nameOnCooler, std::uint8_t modeByte,
               const UploadHooks& hooks);

} // namespace Cooler::Internal
