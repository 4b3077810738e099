// The cooler's command protocol: report-ID 0x99 frames carried in 256-byte HID reports.
#pragma once

#include <Quillon.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

// The process-wide transport; every cooler exchange uses its device 0.
extern NymFirmware::Quillon g_device;
// Output report length of the cooler opened last, report-ID byte included.
extern int g_reportLength;

namespace Cooler {
inline constexpr unsigned int VendorId = 0x1044;
inline constexpr unsigned int ProductIds[] = {0x7A4D, 0x7A52, 0x7A53};
inline constexpr unsigned int UsagePage = 0;
inline constexpr int ProtocolReportLength = 256;
inline constexpr int ReplyLength = 256;
inline constexpr unsigned char ReportId = 0x99;

// A cooler that stops answering must not hang its caller: the wait for a reply ends after this
// long in total, or after this many reads that brought nothing, whichever comes first.
inline constexpr int ReplyWaitMs = 1000;
inline constexpr int MaxFailedReplyReads = 8;

// Pauses of the upload, in milliseconds; the cooler needs them to keep up.
inline constexpr unsigned StartFramePauseMs = 10;
inline constexpr unsigned DataFramePauseMs = 1;
inline constexpr unsigned EndFramePauseMs = 10;
// The 1 ms pauses set the pace of the whole upload; the default 50 us of timer slack would
// stretch every one of them by several percent, so the uploading thread tightens it meanwhile.
inline constexpr unsigned long UploadTimerSlackNs = 1000;

// The text shown when the upload cannot open its package.
inline constexpr const char* OpenFailedText = "Open file failed.";
} // namespace Cooler

// Opens the first cooler found, trying the product IDs in order. A cooler whose output report
// length is not 256 is refused (closed again, g_reportLength unchanged).
bool OpenCooler();
// Writes one report of g_reportLength bytes: the frame's first `length` bytes, zero-filled.
bool SendFrame(const unsigned char* frame, int length);
// Writes a 9-byte command frame and, when `reply` is not null, reads the next input report into
// its 256 bytes. Gives up after a bounded wait, leaving `reply` untouched.
bool SendAndReceive(const unsigned char* frame, unsigned char* reply);

int GetFirmwareVersionNumber();
std::string GetFirmwareVersionText();
bool GetFreeStorage(std::uint64_t& value);

// Streams the package at `path` to the cooler. `progress` (may be null) receives the percentage.
// The package's name goes to the cooler as the file name's bytes, which on Linux are already in
// the locale's encoding. Refused without sending anything: a package that cannot be read whole,
// one of 2 GiB or more, and a name that does not fit the start frame.
bool UploadPackage(const std::filesystem::path& path, std::uint8_t modeByte,
                   std::atomic<double>* progress);

// Shows a message to the user when the upload cannot open its package. The default writes it to
// standard error; the program installs one that shows a message box. An empty handler restores
// the default.
using MessageHandler = std::function<void(const std::string& text)>;
void SetMessageHandler(MessageHandler handler);
