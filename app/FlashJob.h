// Pieces of the flash job that stand on their own: where the package lies, how its texts are
// formatted, and the texts themselves.
#pragma once

#include <QString>

#include <cstdint>
#include <filesystem>
#include <string>

inline constexpr char kPackageName[] = "ITEPKG03.PKG";
// The mode byte of the upload's end frame.
inline constexpr unsigned char kUploadMode = 4;

inline constexpr char kTextFileLost[] = "Firmware file was lost.";
inline constexpr char kTextOpenFailed[] = "Open file failed, Error: %d.";
inline constexpr char kTextTooLarge[] = "Firmware file is too large.";
inline constexpr char kTextNoSpace[] = "SD Card was not found or space not enough.";
inline constexpr char kTextSending[] = "Firmware Sending: %.2f%%.";
inline constexpr char kTextFinished[] = "Send Finish, please reset your cooler to flash.";
inline constexpr char kTextSendFailed[] = "Send failed, please reconnect your cooler.";

// The upload's start and end frames carry the size as a signed 32-bit count.
inline constexpr std::uintmax_t kLargestPackage = 0x7FFFFFFF;

// The canonical full path of `name` in the folder of the program's executable, with a trailing
// separator when it names a directory; empty when the program's own path cannot be read.
std::filesystem::path MakeProgramFolderPath(const QString& name);
// The symbolic link that names the program's executable, /proc/self/exe unless a test points
// it elsewhere.
void SetProgramLink(const std::string& link);

// printf-style formatting in the C locale (a point for the decimal separator whatever the
// user's locale), cut to at most kFormatTextLimit characters.
inline constexpr int kFormatTextLimit = 1023;
QString FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The outcome of opening the package the way the job does: read-only, and nobody else may hold
// it (an exclusive advisory lock, not waited for).
struct PackageCheck {
    int error = 0; // errno of the failed open; 0 when it opened
    std::uintmax_t length = 0;
};
PackageCheck CheckPackage(const std::filesystem::path& path);
