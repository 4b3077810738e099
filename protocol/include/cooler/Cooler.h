// The cooler's command protocol: report-ID 0x99 frames carried in 256-byte HID reports.
#pragma once

#include <cooler/ProductIds.h> // Cooler::ProductIds
#include <quillon/Quillon.h>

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
inline constexpr unsigned int UsagePage = 0;
inline constexpr int ProtocolReportLength = 256;
inline constexpr int ReplyLength = 256;
inline constexpr unsigned char ReportId = 0x99;
// A query's frame: report ID, command, sub-command, then zeros. SendAndReceive takes this many
// bytes of it and zero-fills the rest of the report.
inline constexpr int CommandFrameLength = 9;

// A cooler that stops answering must not hang its caller: the wait for a reply ends after this
// long in total, or after this many reads that brought nothing, whichever comes first.
inline constexpr int ReplyWaitMs = 1000;
inline constexpr int MaxFailedReplyReads = 8;
// A reply that arrives after its exchange gave up stays queued on the device. Before a command
// that expects a reply, up to this many waiting input reports are discarded, so the next one is
// this command's reply; the bound keeps a cooler that streams reports from holding us here.
inline constexpr int MaxStaleReports = 64;

// Pauses of the upload, in milliseconds; the cooler needs them to keep up.
inline constexpr unsigned StartFramePauseMs = 10;
inline constexpr unsigned DataFramePauseMs = 1;
inline constexpr unsigned EndFramePauseMs = 10;
// The 1 ms pauses set the pace of the whole upload; the default 50 us of timer slack would
// stretch every one of them by several percent, so the uploading thread tightens it meanwhile.
// Windows has no timer slack; there the upload sets the system timer to 1 ms instead.
inline constexpr unsigned long UploadTimerSlackNs = 1000;

// The text shown when the upload cannot open its package.
inline constexpr const char* OpenFailedText = "Open file failed.";
// What the calling thread's last failed protocol call was doing when it failed. Every call below
// starts afresh, so the record describes the call that returned last.
enum class FailedStep {
    None,
    NoCooler,        // no cooler of the three products is present
    OpenRefused,     // a cooler is present but its open failed (EACCES: no permission)
    ReportLength,    // a cooler was found whose report length the protocol cannot carry
    Write,           // the transport refused a report
    Reply,           // no reply arrived within the wait
    OpenPackage,     // the package could not be opened for the upload
    ReadPackage,     // the package could not be read whole
    PackageTooLarge, // the package does not fit the start frame's size field
    NameTooLong,     // the package's name does not fit the start frame
    Cancelled,       // the caller stopped the upload between two frames
};

struct Failure {
    FailedStep step = FailedStep::None;
    int error = 0;          // the platform's error code; 0 when none applies
    std::int64_t value = 0; // the refused report length or package size
    // For a failed upload frame: its index (0 is the start frame, the end frame is last) and
    // the number of frames the upload has.
    int frame = -1;
    int frames = 0;
};

// This thread's record of its last failed protocol call.
const Failure& LastFailure();
// One line for a log, e.g.
// "writing a report failed at upload frame 1201 of 16582: No such device (19)".
std::string Describe(const Failure& failure);

} // namespace Cooler

// Opens the first cooler found, trying the product IDs in order. A cooler whose output report
// length is not 256 is refused (closed again, g_reportLength unchanged).
bool OpenCooler();
// The same for the coolers of one product ID only.
bool OpenCooler(unsigned int productId);
// Writes one report of g_reportLength bytes: the frame's first `length` bytes, zero-filled.
bool SendFrame(const unsigned char* frame, int length);
// Writes a query's frame (CommandFrameLength bytes) and, when `reply` is not null, reads the next
// input report into its 256 bytes. Gives up after a bounded wait, leaving `reply` untouched.
bool SendAndReceive(const unsigned char* frame, unsigned char* reply);

int GetFirmwareVersionNumber();
std::string GetFirmwareVersionText();
bool GetFreeStorage(std::uint64_t& value);

// Streams the package at `path` to the cooler. `progress` (may be null) receives the percentage.
// The package's name goes to the cooler as PackageNameForCooler gives it: the file name's bytes
// on Linux, in the ANSI code page on Windows. Refused without sending anything: a package that
// cannot be read whole, one of 2 GiB or more, and a name that does not fit the start frame.
bool UploadPackage(const std::filesystem::path& path, std::uint8_t modeByte,
                   std::atomic<double>* progress);
// The same, with the bytes of the file at `path` stored on the cooler under `nameOnCooler`:
// the cooler installs its package by a fixed name, whatever the chosen file is called.
bool UploadPackageAs(const std::filesystem::path& path, const std::string& nameOnCooler,
                     std::uint8_t modeByte, std::atomic<double>* progress);

// What an upload tells its caller while it runs, and how the caller stops it. Every member may
// be left empty.
struct UploadHooks {
    // Receives the percentage, as `progress` above does.
    std::atomic<double>* progress = nullptr;
    // Called on the uploading thread with each percentage stored in `progress`.
    std::function<void(double percent)> onProgress;
    // Read before every frame. Once it holds true the upload sends nothing more and fails with
    // FailedStep::Cancelled; the cooler keeps the frames it has and waits for the rest.
    const std::atomic<bool>* cancel = nullptr;
};
bool UploadPackageAs(const std::filesystem::path& path, const std::string& nameOnCooler,
                     std::uint8_t modeByte, const UploadHooks& hooks);

// Shows a message to the user when the upload cannot open its package. The default writes it to
// standard error; the program installs one that shows a message box. An empty handler restores
// the default.
using MessageHandler = std::function<void(const std::string& text)>;
void SetMessageHandler(MessageHandler handler);
