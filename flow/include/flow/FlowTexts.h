// What the flows say and go by: the texts both front ends show, the package's name on the
// cooler and the limits the flash job checks.
#pragma once

#include <cstdint>
#include <string>

namespace Flow {

// The cooler installs its package by this name, whatever the chosen file is called.
inline constexpr char kPackageName[] = "ITEPKG03.PKG";
// The mode byte of the upload's end frame.
inline constexpr unsigned char kUploadMode = 4;
// The upload's start and end frames carry the size as a signed 32-bit count.
inline constexpr std::uintmax_t kLargestPackage = 0x7FFFFFFF;
// Firmware F1.6, as major x 10 + minor.
inline constexpr int kNewestFirmware = 16;

inline constexpr char kTextNoDevice[] = "Device was not found.";
inline constexpr char kTextNewest[] = "Firmware was newest.";
inline constexpr char kTextNoPermission[] = "No permission to open the cooler.";
inline constexpr char kTextBusy[] = "The cooler is in use by another program.";

inline constexpr char kTextFileLost[] = "Firmware file was lost.";
inline constexpr char kTextOpenFailed[] = "Open file failed, Error: %d.";
inline constexpr char kTextTooLarge[] = "Firmware file is too large.";
inline constexpr char kTextNoSpace[] = "SD Card was not found or space not enough.";
inline constexpr char kTextFinished[] = "Send Finish, please reset your cooler to flash.";
inline constexpr char kTextSendFailed[] = "Send failed, please reconnect your cooler.";

// How a user gets at a cooler whose node is not theirs to open.
inline constexpr char kPermissionAdvice[] =
    "install the udev rule (70-orvik-cooler.rules) and replug the cooler, or join the plugdev "
    "group";

// "Flash firmware F1.5 to F1.6" for a cooler that reports `versionText`.
std::string FlashPromptText(const std::string& versionText);
// kTextOpenFailed with the platform's error code of the failed open.
std::string OpenFailedText(int error);

} // namespace Flow
