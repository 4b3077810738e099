// The platform layer under the Quillon transport: the few HID operations its algorithms need.
// The library ships one native backend per platform and uses it unless another is installed
// through SetHidBackend: the simulated bus of the tests and tools, or, in the shipped programs, a
// recorder of the traffic (--record) that wraps the backend it found.
#pragma once

#include <quillon/Quillon.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace NymFirmware::Platform {

struct Attributes {
    std::uint16_t VendorID;
    std::uint16_t ProductID;
};

// What the platform reports for one of a device's top-level collections. Byte lengths count the
// report-ID byte and are 0 when the collection has no report of that kind.
struct Capabilities {
    std::uint16_t UsagePage;
    std::uint16_t InputReportByteLength;
    std::uint16_t OutputReportByteLength;
    std::uint16_t FeatureReportByteLength;
};

enum class WaitResult { Data, Timeout, Failed };

// A backend's snapshot of the present HID interfaces, released with ReleaseSnapshot.
struct Snapshot;

// Failures: a function that reports one by its return value (false, null, WaitResult::Failed)
// leaves the platform's error code for LastError() on the calling thread. A HANDLE is one
// backend's own: the caller of Open or Duplicate owns it and gives it back through Close. A null
// handle fails every operation with the platform's invalid-handle code. Report buffers start
// with the report ID, and their lengths count it.
class QUILLON_API HidBackend {
public:
    virtual ~HidBackend() = default;

    // Stores the HID device-interface class GUID in `*guid`; cannot fail.
    virtual void GetHidGuid(GUID* guid) = 0;
    // The present interfaces of class `guid`, for ReleaseSnapshot to free; null on failure.
    virtual Snapshot* TakeSnapshot(const GUID& guid) = 0;
    // Whether the snapshot has an interface at `position`; false past the last one or when it
    // cannot be had. The transport takes any false as the end of the list.
    virtual bool InterfaceAt(Snapshot* snapshot, unsigned position) = 0;
    // Stores the interface's device path in `path`; false when it cannot be fetched.
    virtual bool InterfacePath(Snapshot* snapshot, unsigned position, std::string& path) = 0;
    // Stores the interface's vendor and product as known without opening it; false when the
    // platform cannot tell. Lets the transport say why a device it was looking for stayed
    // closed. The default cannot tell and leaves LastError() as it was.
    virtual bool InterfaceIds(Snapshot* /*snapshot*/, unsigned /*position*/, Attributes* /*ids*/) {
        return false;
    }
    // Frees a snapshot from TakeSnapshot; cannot fail.
    virtual void ReleaseSnapshot(Snapshot* snapshot) = 0;

    // Opens a device path for blocking reads and writes; null on failure (EACCES or
    // ERROR_ACCESS_DENIED for a device the user may not open). A backend that is a HidHolder
    // takes no hold here: the transport opens devices of every product to tell them apart.
    virtual HANDLE Open(const std::string& path) = 0;
    // A second, independent handle to the same open device, closed on its own; null on failure.
    virtual HANDLE Duplicate(HANDLE handle) = 0;
    // Closes the handle, which is gone afterwards whatever the outcome; false when the close
    // failed.
    virtual bool Close(HANDLE handle) = 0;

    // Stores the device's vendor and product IDs; false on failure.
    virtual bool GetAttributes(HANDLE handle, Attributes* attributes) = 0;
    // Stores the caps of the device's first top-level collection with usage page `usagePage`,
    // or of its first one when none has that page; false on failure (a malformed report
    // descriptor among them). Where every top-level collection is an interface of its own
    // (Windows), the handle's one collection.
    virtual bool GetCapabilities(HANDLE handle, unsigned int usagePage, Capabilities* caps) = 0;

    // Sends the feature report `report` of `length` bytes; false on failure.
    virtual bool SetFeature(HANDLE handle, const unsigned char* report, std::size_t length) = 0;
    // Fetches the feature report whose ID is in report[0] into `report`; false on failure.
    virtual bool GetFeature(HANDLE handle, unsigned char* report, std::size_t length) = 0;
    // Sends one output report and stores the number of bytes taken in `*written`; false on
    // failure. A report the device has not taken within Quillon::WriteTimeoutMs fails with the
    // code of a timed-out read (Quillon::ReadTimedOut).
    virtual bool Write(HANDLE handle, const unsigned char* report, std::size_t length,
                       std::size_t* written) = 0;
    // Blocks until the device delivers an input report, reads up to `length` bytes of it and
    // stores their number in `*read`; false on failure (an unplugged device among them).
    virtual bool Read(HANDLE handle, unsigned char* buffer, std::size_t length,
                      std::size_t* read) = 0;
    // As Read, waiting at most timeoutMs (a negative bound waits as long as it takes): Data with
    // the count in `*read`, Timeout when nothing arrived in time (no error code), or Failed.
    virtual WaitResult ReadTimed(HANDLE handle, unsigned char* buffer, std::size_t length,
                                 int timeoutMs, std::size_t* read) = 0;

    // The error code of this thread's last failed operation: an errno value on Linux, a Win32
    // code on Windows. A success leaves it as it was, so ask only right after a failure.
    virtual int LastError() = 0;
    // Waits the whole time; cannot fail.
    virtual void Sleep(unsigned milliseconds) = 0;
};

// The hold that keeps a device to one program at a time: a second interface that a backend may
// implement beside HidBackend. Enumeration opens every present device to read its IDs; the
// transport asks for the hold only once a device has matched the wanted vendor, product and
// usage page, so that looking for one product never holds, even for a moment, the device of
// another product that a program is opening meanwhile. A backend that holds nothing, or holds
// in Open, leaves this interface out and works as before.
//
// It is a class of its own, which the transport finds with dynamic_cast, rather than a new
// virtual function of HidBackend: that would change HidBackend's vtable, and a backend built
// against the earlier header would be called through an entry it does not have. This way such
// backends keep working unchanged, and a backend opts in by deriving from both classes.
class QUILLON_API HidHolder {
public:
    virtual ~HidHolder() = default;

    // Takes the device behind `handle` for this program alone until that handle and every
    // duplicate of it are closed; duplicates share the hold, and holding again through one of
    // them succeeds. False when another open of the device holds it, with the backend's
    // LastError() at the platform's busy code (EBUSY on Linux), which the transport keeps as
    // the device's open failure (Quillon::LastOpenFailure).
    virtual bool Hold(HANDLE handle) = 0;
};

// What tells one device from another of the same product: a third interface that a backend may
// implement beside HidBackend, found by the transport with dynamic_cast for the same reason as
// HidHolder (HidBackend's vtable stays as it was). A backend that leaves it out names no device,
// and Quillon::GetDeviceText then fails with the platform's not-supported code. Each function
// stores UTF-8 text of at most Quillon::MaxDeviceTextLength bytes, cut there where the platform
// gives more; false with LastError() set when the text cannot be had.
class QUILLON_API HidIdentity {
public:
    virtual ~HidIdentity() = default;

    // The device's path as enumeration names it (InterfacePath): /dev/hidrawN on Linux, the
    // interface path on Windows.
    virtual bool DevicePath(HANDLE handle, std::string& path) = 0;
    // Where the device is plugged in. Linux: the port path that sysfs gives its USB device
    // ("1-2.3"), or, for a device that is not on USB, the HID physical path its driver reports;
    // Windows: the location its USB device reports ("Port_#0003.Hub_#0001"). Empty when the
    // platform tells none.
    virtual bool DevicePort(HANDLE handle, std::string& port) = 0;
    // The device's HID serial number string; empty when the device has none.
    virtual bool DeviceSerial(HANDLE handle, std::string& serial) = 0;
    // The same two of the device at `path` (as enumeration names it), as far as the platform
    // tells them without opening it: for a device that is busy or not the user's to open.
    // Empty where it tells none that way (Windows gives no serial string without an open).
    virtual bool PathPort(const std::string& path, std::string& port) = 0;
    virtual bool PathSerial(const std::string& path, std::string& serial) = 0;
};

// The clock a backend's timed reads wait on: a fourth interface that a backend may implement
// beside HidBackend, found with dynamic_cast for the same reason as HidHolder. The protocol
// measures its bounded wait for a reply on it, so that wait and the reads within it agree. A
// backend that keeps no time of its own leaves it out, and the steady clock serves; the simulated
// bus implements it to run the traffic on simulated time.
class QUILLON_API HidClock {
public:
    virtual ~HidClock() = default;

    // Now, on a clock that never goes back.
    virtual std::chrono::steady_clock::time_point Now() = 0;
};

// The platform's own backend.
QUILLON_API HidBackend& NativeHidBackend();
// The backend every transport object uses from now on; null restores the native one.
QUILLON_API void SetHidBackend(HidBackend* backend);
QUILLON_API HidBackend& CurrentHidBackend();

} // namespace NymFirmware::Platform
