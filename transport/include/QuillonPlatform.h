// The platform layer under the Quillon transport: the few HID operations its algorithms need.
// The library ships one native backend per platform and uses it unless a test installs another
// through SetHidBackend.
#pragma once

#include "Quillon.h"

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

class QUILLON_API HidBackend {
public:
    virtual ~HidBackend() = default;

    virtual void GetHidGuid(GUID* guid) = 0;
    // Null when the snapshot cannot be taken.
    virtual Snapshot* TakeSnapshot(const GUID& guid) = 0;
    // False past the last interface, or when the interface at `position` cannot be had.
    virtual bool InterfaceAt(Snapshot* snapshot, unsigned position) = 0;
    // The interface's device path; false when it cannot be fetched.
    virtual bool InterfacePath(Snapshot* snapshot, unsigned position, std::string& path) = 0;
    // The interface's vendor and product as known without opening it; false when the platform
    // cannot tell. Lets the transport say why a device it was looking for stayed closed.
    virtual bool InterfaceIds(Snapshot* /*snapshot*/, unsigned /*position*/, Attributes* /*ids*/) {
        return false;
    }
    virtual void ReleaseSnapshot(Snapshot* snapshot) = 0;

    // Opens a device path for blocking reads and writes; null on failure.
    virtual HANDLE Open(const std::string& path) = 0;
    // A second, independent handle to the same open device; null on failure.
    virtual HANDLE Duplicate(HANDLE handle) = 0;
    virtual bool Close(HANDLE handle) = 0;

    virtual bool GetAttributes(HANDLE handle, Attributes* attributes) = 0;
    // The caps of the device's first top-level collection with usage page `usagePage`, or of its
    // first one when none has that page. Where every top-level collection is an interface of its
    // own (Windows), the handle's one collection.
    virtual bool GetCapabilities(HANDLE handle, unsigned int usagePage, Capabilities* caps) = 0;

    virtual bool SetFeature(HANDLE handle, const unsigned char* report, std::size_t length) = 0;
    virtual bool GetFeature(HANDLE handle, unsigned char* report, std::size_t length) = 0;
    virtual bool Write(HANDLE handle, const unsigned char* report, std::size_t length,
                       std::size_t* written) = 0;
    // Blocks until the device delivers an input report.
    virtual bool Read(HANDLE handle, unsigned char* buffer, std::size_t length,
                      std::size_t* read) = 0;
    virtual WaitResult ReadTimed(HANDLE handle, unsigned char* buffer, std::size_t length,
                                 int timeoutMs, std::size_t* read) = 0;

    // The error code of this thread's last failed operation.
    virtual int LastError() = 0;
    virtual void Sleep(unsigned milliseconds) = 0;
};

// The platform's own backend.
QUILLON_API HidBackend& NativeHidBackend();
// The backend every transport object uses from now on; null restores the native one.
QUILLON_API void SetHidBackend(HidBackend* backend);
QUILLON_API HidBackend& CurrentHidBackend();

} // namespace NymFirmware::Platform
