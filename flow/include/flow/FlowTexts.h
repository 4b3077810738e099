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
// Why a suspend or power-off waits while an upload runs, as the desktop shows it.
inline constexpr char kPowerLockReason[] = "The firmware is being sent to the cooler";

inline constexpr char kTextNoDevice[] = "Device was not found.";
inline constexpr char kTextNewest[] = "Firmware was newest.";
inline constexpr char kTextNoPermission[] = "No permission to open the cooler.";
inline constexpr char kTextBusy[] = "The cooler is in use by another program.";

inline constexpr char kTextFileLost[] = "Firmware file was lost.";
inline constexpr char kTextTooLarge[] = "Firmware file is too large.";
inline constexpr char kTextNoSpace[] = "SD Card was not found or space not enough.";
inline constexpr char kTextFinished[] = "Send Finish, please reset your cooler to flash.";
inline constexpr char kTextSendFailed[] = "Send failed, please reconnect your cooler.";
// A job stopped on request before its upload began.
inline constexpr char kTextStoppedBeforeSending[] = "Stopped before anything was sent.";

// A cooler back from its reset after a package was sent, that reports `versionText`: "The
// cooler now runs F1.6: the package was installed." and "The cooler came back with F1.5: the
// package was not installed." as the command-line tool says them, and the program's banner "The
// cooler still runs F1.5: the package was not installed.".
std::string InstalledText(const std::string& versionText);
std::string NotInstalledText(const std::string& versionText);
std::string StillRunsText(const std::string& versionText);

// "Flash firmware F1.5 to F1.6" for a cooler that reports `versionText`, F1.6 being the newest.
std::string FlashPromptText(const std::string& versionText);
// "Open file failed, Error: 32.": the protocol's open-failed text with the platform's error code
// of the failed open.
std::string OpenFailedText(int error);

} // namespace Flow
