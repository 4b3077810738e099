// The cooler's command protocol: report-ID 0x99 frames carried in 256-byte HID reports.
//
// A caller opens the cooler with Cooler::Open and talks to it through the Link it gets back;
// every operation returns its outcome with the cause of a failure. The functions named after the
// program's original design (OpenCooler, SendFrame, ..., UploadPackage) keep their plain results
// and are thin wrappers over the same code.
#pragma once

#include <cooler/ProductIds.h> // Cooler::VendorId, Cooler::ProductIds
#include <quillon/Quillon.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

// The process-wide transport of the program's one cooler (Cooler::Open); every exchange uses its
// device 0. Only this layer touches it: the layers above hold a Cooler::Link. A link from
// OpenEvery has a transport object of its own instead.
extern NymFirmware::Quillon g_device;
// Output report length of the cooler opened last, report-ID byte included.
extern int g_reportLength;

namespace Cooler {

class PackageFile; // <cooler/PackageFile.h>
namespace Internal {
struct Channel;
}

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
// this command's reply; during the wait for it, up to this many more that name another command
// of the protocol in byte 1 are discarded as well. The bound keeps a cooler that streams reports
// from holding us here.
inline constexpr int MaxStaleReports = 64;

// Pauses of the upload, in milliseconds; the cooler needs them to keep up.
inline constexpr unsigned StartFramePauseMs = 10;
inline constexpr unsigned DataFramePauseMs = 1;
inline constexpr unsigned EndFramePauseMs = 10;
// The 1 ms pauses set the pace of the whole upload; the default 50 us of timer slack would
// stretch every one of them by several percent, so the uploading thread tightens it meanwhile.
// Windows has no timer slack; there the pauses wait on a high-resolution timer, or where the
// system has none, the upload sets the system timer to 1 ms.
inline constexpr unsigned long UploadTimerSlackNs = 1000;
// How the upload's pauses are kept on this system, in words, for the benchmarks' reports.
const char* PauseMethod();

// The upload's start and end frames carry the package's size as a signed 32-bit count.
inline constexpr std::uintmax_t LargestPackage = 0x7FFFFFFF;
// The firmware the packages install, as major x 10 + minor: a cooler at it or past it is up to
// date.
inline constexpr int NewestFirmware = 16;
// "F1.5" for major 1 and minor 5.
std::string VersionText(int major, int minor);
// The newest firmware's text, "F1.6".
std::string NewestFirmwareText();

// A firmware version as one reply of the cooler told it.
struct FirmwareVersion {
    int major = 0;
    int minor = 0;

    // major x 10 + minor, as NewestFirmware counts.
    int Number() const { return major * 10 + minor; }
    // "F1.5".
    std::string Text() const { return VersionText(major, minor); }
};

// The package bytes that `report` carries when it is an upload's data frame, as the cooler takes
// them (its count byte, bounded by the report); empty for every other report.
std::span<const unsigned char> DataFramePayload(std::span<const unsigned char> report);

// The text shown when the package cannot be opened.
inline constexpr const char* OpenFailedText = "Open file failed.";

// What a failed protocol operation was doing when it failed.
enum class FailedStep {
    None,
    NoCooler,          // no cooler of the products is present, or the link was closed
    OpenRefused,       // a cooler is present but its open failed (EACCES: no permission)
    ReportLength,      // a cooler was found whose report length the protocol cannot carry
    InputReportLength, // a cooler was found whose replies are not the protocol's 256 bytes
    Write,             // the transport refused a report
    Reply,             // no reply arrived within the wait
    OpenPackage,       // the package could not be opened
    ReadPackage,       // the package could not be read whole
    PackageTooLarge,   // the package does not fit the start frame's size field
    NameTooLong,       // the package's name does not fit the start frame
    Cancelled,         // the caller stopped the upload between two frames
};

// Why an operation failed; step None when it did not.
struct Failure {
    FailedStep step = FailedStep::None;
    int error = 0; // the platform's error code; 0 when none applies
    // The refused report length, package size or name length; for OpenRefused, the product ID
    // of the cooler that did not open.
    std::int64_t value = 0;
    // For a failed upload frame: its index (0 is the start frame, the end frame is last) and
    // the number of frames the upload has.
    int frame = -1;
    int frames = 0;
    // For OpenRefused: the device path of the cooler that did not open (/dev/hidraw3 on Linux,
    // the interface path on Windows), for the user to look at; empty when the transport named
    // none.
    std::string node{};

    bool Failed() const { return step != FailedStep::None; }
};

// One line for a log, e.g.
// "writing a report failed at upload frame 1201 of 16582: No such device (19)" or
// "a cooler is present but /dev/hidraw3 could not be opened: Permission denied (13)".
std::string Describe(const Failure& failure);

// An operation's value and, when it failed, why. The value is there either way: a query whose
// reply never came reads as an all-zero reply, as the callers expect.
template <typename T> struct Result {
    T value{};
    Failure failure;

    bool Failed() const { return failure.Failed(); }
};

// What an upload tells its caller while it runs, and how the caller stops it. Every member may
// be left empty.
struct UploadHooks {
    // Receives the percentage: i x 100 / count after data frame i, 100 after the end frame.
    std::atomic<double>* progress = nullptr;
    // Called on the uploading thread with each percentage stored in `progress`.
    std::function<void(double percent)> onProgress;
    // Read before every frame. Once it holds true the upload sends nothing more and fails with
    // FailedStep::Cancelled; the cooler keeps the frames it has and waits for the rest.
    const std::atomic<bool>* cancel = nullptr;
};

// The transport object of a link opened by OpenEvery, its own and no other link's, and the
// report length its cooler was opened with. Only the protocol's code reaches into it.
struct OwnTransport {
    NymFirmware::Quillon device{true};
    int reportLength = ProtocolReportLength;
};

// The open cooler. Closing the link, or its end, closes the cooler. A link from Open shares the
// program's one transport object, g_device, so one such link is open at a time: a later Open
// replaces the cooler of an earlier link, whose operations then fail with FailedStep::NoCooler
// and whose end leaves the new one open. A link from OpenEvery owns a transport object of its
// own: it is neither replaced by an Open nor replaces one, and several such links may run on
// threads of their own at once. A link's operations must not run on two threads at once.
class Link {
public:
    Link() = default;
    ~Link();
    Link(Link&& other) noexcept;
    Link& operator=(Link&& other) noexcept;
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Whether the link holds the cooler: opened, not closed, not replaced by a later Open.
    bool IsOpen() const;
    unsigned int ProductId() const { return productId_; }
    // What names the link's cooler (Quillon::GetDeviceText): its device path, the USB port it is
    // plugged into and its serial string; empty where the platform told none. A sweep that finds
    // the cooler of a link from Open held tells it by this path.
    const std::string& Node() const { return node_; }
    const std::string& Port() const { return port_; }
    const std::string& Serial() const { return serial_; }
    void Close();

    // Writes one report: the frame's first `length` bytes, zero-filled to the report length.
    Failure SendFrame(const unsigned char* frame, int length) const;
    // Writes a query's frame (CommandFrameLength bytes) and, when `reply` is not null, reads the
    // next input report into its 256 bytes, passing over those whose byte 1 names another
    // command of the protocol than the frame's (stale replies to earlier queries). Gives up
    // after a bounded wait, leaving `reply` untouched.
    Failure SendAndReceive(const unsigned char* frame, unsigned char* reply) const;

    // The firmware version, its number and its text from one reply; 0.0 when the cooler did
    // not answer.
    Result<FirmwareVersion> Version() const;
    // The firmware version as major x 10 + minor; 0 when the cooler did not answer.
    Result<int> FirmwareVersionNumber() const;
    // The firmware version as "F1.5"; "F0.0" when the cooler did not answer.
    Result<std::string> FirmwareVersionText() const;
    // The free bytes on the cooler's card; 0 when the cooler did not answer.
    Result<std::uint64_t> FreeStorage() const;

    // Streams the open `package` to the cooler from where it stands, Size() bytes, to be
    // stored under `nameOnCooler`; the package is read block by block as the frames go out.
    // Refused before anything is sent: a package of more than LargestPackage bytes and a name
    // that does not fit the start frame. A read that fails or comes up short stops the upload
    // with FailedStep::ReadPackage at the frame it was for.
    Failure Upload(PackageFile& package, const std::string& nameOnCooler, std::uint8_t modeByte,
                   const UploadHooks& hooks) const;

private:
    friend Result<Link> Open();
    friend Result<Link> Open(unsigned int productId);
    friend struct Sweep OpenEvery();
    static Result<Link> Open(std::span<const unsigned int> productIds);
    Link(std::uint64_t generation, unsigned int productId)
        : generation_(generation), productId_(productId) {}
    Link(std::unique_ptr<OwnTransport> own, unsigned int productId);

    // The transport the link's traffic goes through.
    Internal::Channel Transport() const;

    // Which open of g_device this link holds; 0 for none or for a link with its own transport.
    std::uint64_t generation_ = 0;
    unsigned int productId_ = 0;
    std::unique_ptr<OwnTransport> own_;
    std::string node_;
    std::string port_;
    std::string serial_;
};

// What OpenEvery found.
struct Sweep {
    // Every cooler that opened and that the protocol fits, each on its own transport object, in
    // the order of the product table and, within a product, of the platform's enumeration.
    std::vector<Link> coolers;
    // Why coolers that are present stayed closed: a cooler of the wrong report lengths
    // (ReportLength, InputReportLength, with its node), and for each product the one refused open
    // the transport tells of (OpenRefused, with the error, product and node).
    std::vector<Failure> refused;
};

// The USB port and serial string of the device at `node` (a refused cooler's Failure::node),
// as far as the platform tells them without opening it; empty where it tells none.
struct NodeNames {
    std::string port;
    std::string serial;
};
NodeNames NamesOfNode(const std::string& node);

// Opens every cooler present, of every product, each on a transport object of its own (up to
// Quillon::MaxDevices per product), and leaves g_device alone. A cooler that another open holds,
// an earlier OpenEvery's link among them where the platform holds devices, stays closed.
Sweep OpenEvery();

// Opens the first cooler found, trying the product IDs in order. A cooler whose output or input
// report length is not 256 is refused (closed again, g_reportLength unchanged). Any earlier link is
// replaced.
Result<Link> Open();
// The same for the coolers of one product ID only.
Result<Link> Open(unsigned int productId);

// The program's original operations on g_device, with their plain results. OpenCooler leaves the
// cooler open in g_device without a link; the others use whatever g_device holds.
bool OpenCooler();
bool SendFrame(const unsigned char* frame, int length);
bool SendAndReceive(const unsigned char* frame, unsigned char* reply);
int GetFirmwareVersionNumber();
std::string GetFirmwareVersionText();
bool GetFreeStorage(std::uint64_t& value);
// Opens the package at `path` and streams it to the cooler under its own file name (the file
// name's bytes on Linux, in the ANSI code page on Windows). A package that does not open shows
// OpenFailedText through the message handler; `progress` (may be null) receives the percentage.
bool UploadPackage(const std::filesystem::path& path, std::uint8_t modeByte,
                   std::atomic<double>* progress);
// The same, with the package stored on the cooler under `nameOnCooler`.
bool UploadPackageAs(const std::filesystem::path& path, const std::string& nameOnCooler,
                     std::uint8_t modeByte, std::atomic<double>* progress);

// Shows a message to the user when UploadPackage cannot open its package. The default writes it
// to standard error; the program installs one that shows a message box. An empty handler
// restores the default.
using MessageHandler = std::function<void(const std::string& text)>;
void SetMessageHandler(MessageHandler handler);

} // namespace Cooler
