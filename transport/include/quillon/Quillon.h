// The HID transport shared by the OrvikFlasher program and the Quillon library.
// The class definition, data members included, is part of the binary interface: the program
// holds a Quillon by value and reads m_Devices directly.
//
// What holds for every operation of Quillon unless its own comment says otherwise:
// - Results: 0 for success or an error code (see the enumerators below); nothing throws.
// - Device index: valid from 0 to GetDeviceCount() - 1. For any other index GetHandle returns
//   null and every I/O operation fails with InvalidArgument before it touches a device; the plain
//   ReadByte, which returns a byte count, returns 0 and stores InvalidArgument in
//   m_LastReadError instead.
// - Buffers and lengths: a null buffer or a negative length fails with InvalidArgument before
//   anything is sent. Buffers belong to the caller and are used only during the call. A report's
//   first byte is its report ID (0 on a device without report IDs) and its length counts it.
// - Handles: the object owns the handles its Initialize opens and the duplicates its copies
//   make; Destroy and the destructor close them. A handle from GetHandle or m_DeviceHandles is
//   lent: never close it, and do not keep it past the next Initialize, Destroy or assignment.
// - Platform: each call goes through the HID backend installed at that moment
//   (QuillonPlatform.h). Reads wait for the device's report without a bound, except in
//   ReadByteTimed.
// - Paged transfers (WriteByte and ReadByte with an address above 0, Write4KByte) move 64-byte
//   pages, announced by 9-byte feature reports: report ID 0x00, the command, the sub-command,
//   the address's low 24 bits most significant first, three zero bytes.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#if defined(QUILLON_BUILDING)
#define QUILLON_API __declspec(dllexport)
#else
#define QUILLON_API __declspec(dllimport)
#endif
#else
#include <cerrno>
#define QUILLON_API __attribute__((visibility("default")))
#endif

namespace NymFirmware {

#if defined(_WIN32)
using ::GUID;
using ::HANDLE;
#else
using HANDLE = void*;

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
#endif

struct HidDeviceInfo {
    HANDLE Handle;
    unsigned short InputReportLength;  // report-ID byte included
    unsigned short OutputReportLength; // report-ID byte included
};

// The operations of a firmware transport; Quillon's comments below give their contracts.
class QUILLON_API FirmwareEngine {
public:
    virtual ~FirmwareEngine() {}
    virtual int Initialize(unsigned int vendorId, unsigned int productId,
                           unsigned int usagePage) = 0;
    virtual int Destroy() = 0;
    virtual HANDLE GetHandle(int index) = 0;
    virtual int GetDeviceCount() = 0;
    virtual int WriteByte(int index, unsigned char* data, int length, int address) = 0;
    virtual int ReadByte(int index, unsigned char* buffer, int& length, int address,
                         bool alternate) = 0;
    virtual int Write4KByte(int index, unsigned char* data, int address) = 0;
    virtual int SendCommand(int index, unsigned char* report, int reportLength,
                            unsigned char* reply, int replyLength) = 0;
    virtual int SendCommand(int index, unsigned char* report, int reportLength) = 0;
    virtual void GetGuid(GUID* guid) = 0;
};

class QUILLON_API Quillon : public FirmwareEngine {
public:
    // The class's constants are enumerators: on Windows a static data member would be imported
    // from the DLL, which exports no inline variables.
    // WriteTimeoutMs: the bound on one output report, the same on both platforms. A device
    // takes a report within milliseconds; one that has not taken it within 5 s has stopped
    // taking them, and the write fails with ReadTimedOut's code. 5 s is the bound Linux's USB
    // HID driver puts on every output report itself, which no program can shorten; a cooler
    // whose storage card stalls for a few seconds is waited for on both platforms alike.
    // MaxDeviceTextLength: the longest text GetDeviceText gives, its terminator not counted.
    enum : int { MaxDevices = 10, WriteTimeoutMs = 5000, MaxDeviceTextLength = 255 };

    // Operations return 0 or the platform's error code: an errno value on Linux, a Win32 error
    // code (GetLastError) on Windows. Two codes come from the transport itself:
    // - ReadTimedOut: ReadByteTimed saw no input report in time, or the device did not take an
    //   output report within WriteTimeoutMs;
    // - InvalidArgument: a device index out of range, a missing buffer or a negative length
    //   (ReadByte's plain read stores it in m_LastReadError instead of returning it).
    enum : int {
#if defined(_WIN32)
        ReadTimedOut = WAIT_TIMEOUT,
        InvalidArgument = ERROR_INVALID_PARAMETER,
#else
        ReadTimedOut = ETIMEDOUT,
        InvalidArgument = EINVAL,
#endif
    };

    // bypassEnumeration: Initialize searches for no device and reports one (see Initialize).
    explicit Quillon(bool bypassEnumeration = false);
    // Constructs the object and calls Initialize; GetDeviceCount() tells what it opened.
    Quillon(unsigned int vendorId, unsigned int productId, unsigned int usagePage,
            bool bypassEnumeration);
    // A copy takes the source's IDs, device count, report lengths, bypass mode and
    // m_LastReadError, and its own duplicate of every handle the source holds, so that each
    // object closes only its own. A handle that cannot be duplicated leaves a null slot in the
    // copy: the count stays, GetHandle returns null for that index, its I/O fails with the
    // platform's invalid-handle code (EBADF; ERROR_INVALID_HANDLE on Windows) and the copy's
    // Destroy reports that code.
    Quillon(const Quillon& other);
    // Closes the target's own handles first (failures ignored), then copies as above.
    // Assigning an object to itself changes nothing.
    Quillon& operator=(const Quillon& other);
    // Calls Destroy; a failed close goes unreported.
    ~Quillon() override;

    // Closes the handles the object holds (failures ignored), then opens each present HID device
    // with this vendor ID, product ID and top-level usage page, in the platform's enumeration
    // order, up to MaxDevices of them; a device that does not match is closed again at once. The
    // IDs and the page are 16-bit on the device, so an argument above 0xFFFF matches nothing.
    // Where the backend holds devices (HidHolder in QuillonPlatform.h; Linux's does), each match
    // is then held for this program alone, and a match that another program holds is closed
    // again and left out: no device of another product is ever held, not even while it is
    // examined. Stores the arguments' IDs in m_VendorId and m_ProductId and each match in
    // m_DeviceHandles and m_Devices. Returns the number of devices opened, 0 when none: never an
    // error code (LastOpenFailure says why a device with these IDs stayed closed).
    // Bypass mode: opens and closes nothing, stores the IDs, sets the count to 1 and returns 1.
    // Slot 0 then holds the handle it held before, null for a new object, and I/O through a
    // null slot fails with the platform's invalid-handle code.
    int Initialize(unsigned int vendorId, unsigned int productId, unsigned int usagePage) override;
    // Closes the slots from 0 to the device count - 1, trying every one even after a failure,
    // empties them, and sets the count and the IDs to 0; bypass mode and m_LastReadError stay.
    // Returns 0, or the error code of the last close that failed. A null slot (bypass mode, a
    // failed duplicate) fails its close with the invalid-handle code. Calling it again closes
    // nothing and returns 0.
    int Destroy() override;
    // The handle of the device at `index`, owned by this object: null for an index outside
    // 0..count-1 and for a null slot.
    HANDLE GetHandle(int index) override;
    // The number of devices the last Initialize opened (1 in bypass mode); 0 after Destroy.
    int GetDeviceCount() override;
    // address <= 0 (plain): writes `length` bytes of `data` as one output report.
    // address > 0 (paged): sends the feature report 0xDB, sub-command 0x01, with the address's
    // low 24 bits, through the three-argument SendCommand, then writes one 65-byte output
    // report: 0x00 and the 64 bytes at `data`, which must hold them. `length` is not used,
    // whatever its sign. A failed announcement is ignored: the page goes out anyway.
    // Returns 0 or the write's error code.
    int WriteByte(int index, unsigned char* data, int length, int address) override;
    // address <= 0 (plain): waits until the device delivers an input report and reads up to
    // `length` bytes of it into `buffer`. Returns the number of bytes read. On failure returns 0
    // and stores the error code in m_LastReadError: InvalidArgument for a bad index, a null
    // buffer or a negative length, else the platform's code (a disconnected device among them).
    // A successful read leaves m_LastReadError as it was, so read it only after a 0.
    // address > 0 (paged): reads length / 64 whole pages; a remainder is not read, and a length
    // below 64 (a negative one included) reads nothing and returns 0, even with a null buffer.
    // For page p: the feature report 0xD4 (0xDA when `alternate`), sub-command 0x01, with the
    // low 24 bits of address + 64p, through the three-argument SendCommand; then one blocking
    // read of a 65-byte input report, whose bytes 1 to 64 go to buffer + 64p. A short report
    // leaves the previous page's tail in its place. Returns 0, or the error code of the first
    // failed request or read, with the pages before it in `buffer`; InvalidArgument for a bad
    // index or a null buffer. m_LastReadError is left alone.
    // Neither path changes `length`; `alternate` matters only to the paged one.
    int ReadByte(int index, unsigned char* buffer, int& length, int address,
                 bool alternate) override;
    // Writes the 4096 bytes at `data` as one block at `address` (its low 24 bits): the feature
    // report 0xD5, sub-command 0x00, with the address; a 200 ms pause; 64 pages, each a 65-byte
    // output report (0x00 and 64 bytes) followed by a 20 ms pause; then the feature report 0xD5,
    // sub-command 0x01, with address 0. Some 1.5 s in all. The feature reports go to the
    // platform directly and their failures are ignored. The first failed page ends the pages,
    // not the block: the closing report still goes out. Returns 0 or that page's error code.
    int Write4KByte(int index, unsigned char* data, int address) override;
    // Sets the feature report `report` (reportLength bytes), pauses 30 ms for the device to
    // prepare its answer, then gets the feature report into `reply` (replyLength bytes; put the
    // wanted report ID into reply[0] first). Returns 0, the set's error code (then nothing more
    // happens), or the get's. A null `reply` fails with InvalidArgument only after the set and
    // the pause: the command has gone out.
    int SendCommand(int index, unsigned char* report, int reportLength, unsigned char* reply,
                    int replyLength) override;
    // Sets one feature report, with no pause and no reply. Returns 0 or the set's error code.
    // The paged WriteByte and ReadByte send their requests through this function.
    int SendCommand(int index, unsigned char* report, int reportLength) override;
    // The platform's HID device-interface class, {4D1E55B2-F16F-11CF-88CB-001111000030}. Needs
    // no Initialize and opens nothing; a null `guid` is ignored.
    void GetGuid(GUID* guid) override;

    // Reads one input report, waiting at most timeoutMs (a negative bound waits as long as it
    // takes, as poll does). Returns 0 with the count in bytesRead, ReadTimedOut when nothing
    // arrived in time, or the platform's error code of a failure (a disconnected device among
    // them); bytesRead is 0 unless it returns 0. m_LastReadError is left alone.
    int ReadByteTimed(int index, unsigned char* buffer, int length, int timeoutMs, int& bytesRead);

    // What GetDeviceText tells of a device: its path, its USB port, its serial number string.
    enum DeviceText : int { DevicePathText = 0, PortText = 1, SerialText = 2 };
    // Copies the text `kind` names of the device at `index` into `buffer`, UTF-8 ending in a
    // NUL, at most MaxDeviceTextLength bytes before it (the platform's longer text is cut
    // there): the path as enumeration names it; where it is plugged in (Linux: the port path
    // sysfs gives its USB device, "1-2.3", or the HID physical path off USB; Windows: its USB
    // device's location); its HID serial string. A device without a serial string gives "".
    // Returns 0; InvalidArgument for a bad index or kind, a null buffer or a length below 1;
    // ENOTSUP (ERROR_NOT_SUPPORTED on Windows) where the installed backend names no device;
    // ERANGE (ERROR_INSUFFICIENT_BUFFER) when the text and its NUL do not fit `length` bytes; or
    // the platform's error code of the failed query. On failure `buffer` holds "" when it has
    // room. Added after the class's first release as a plain member, so the class's layout and
    // virtual table are unchanged.
    int GetDeviceText(int index, int kind, char* buffer, int length);
    // The same for the device at `path` as enumeration names it (LastOpenFailurePath, say),
    // without opening it: PortText and SerialText only, as far as the platform tells them that
    // way (Windows tells no serial string without an open: ""). Returns as GetDeviceText, and
    // InvalidArgument for a null or empty path or another kind.
    static int GetPathText(const char* path, int kind, char* buffer, int length);

    // Why the calling thread's last Initialize left out a device with the wanted vendor and
    // product IDs: the platform's error code of its failed open (EACCES for a node the user may
    // not open, for example) or, for a match another program holds, of its hold (EBUSY on
    // Linux), or 0 when every such device it could see opened. Devices whose IDs the platform
    // cannot tell without opening them are not counted. An Initialize in bypass mode leaves it
    // as it was.
    static int LastOpenFailure();
    // The device path of the device LastOpenFailure tells of, as the platform names it (the
    // /dev/hidrawN node on Linux, the interface path on Windows), so that the user can be told
    // which device to look at; empty when LastOpenFailure is 0. The text is the calling thread's
    // and stays valid until its next Initialize; it is returned as a plain pointer, never null,
    // so that nothing of the C++ library crosses the library's boundary.
    static const char* LastOpenFailurePath();

    // The handles the object owns; slots from the device count on are null.
    HANDLE m_DeviceHandles[MaxDevices];
    // Per slot: the handle again and the report lengths Initialize found, report-ID byte
    // included.
    HidDeviceInfo m_Devices[MaxDevices];
    // The last Initialize's IDs; 0 after Destroy.
    std::uint32_t m_VendorId;
    std::uint32_t m_ProductId;
    std::int32_t m_DeviceCount;
    bool m_BypassEnumeration;
    // The plain ReadByte's last error code: set by each failed plain read, cleared by no
    // operation (a new object starts at 0).
    std::uint32_t m_LastReadError;
};

} // namespace NymFirmware
