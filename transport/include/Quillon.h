// The HID transport shared by the OrvikFlasher program and the Quillon library.
// The class definition, data members included, is part of the binary interface: the program
// holds a Quillon by value and reads m_Devices directly.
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
    enum : int { MaxDevices = 10 };

    // Operations return 0 or the platform's error code: an errno value on Linux, a Win32 error
    // code (GetLastError) on Windows. Two codes come from the transport itself:
    // - ReadTimedOut: ReadByteTimed saw no input report in time;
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

    explicit Quillon(bool bypassEnumeration = false);
    Quillon(unsigned int vendorId, unsigned int productId, unsigned int usagePage,
            bool bypassEnumeration);
    // Copies own duplicates of the source's handles, so each object closes only its own.
    Quillon(const Quillon& other);
    Quillon& operator=(const Quillon& other);
    ~Quillon() override;

    int Initialize(unsigned int vendorId, unsigned int productId, unsigned int usagePage) override;
    int Destroy() override;
    HANDLE GetHandle(int index) override;
    int GetDeviceCount() override;
    int WriteByte(int index, unsigned char* data, int length, int address) override;
    int ReadByte(int index, unsigned char* buffer, int& length, int address,
                 bool alternate) override;
    int Write4KByte(int index, unsigned char* data, int address) override;
    int SendCommand(int index, unsigned char* report, int reportLength, unsigned char* reply,
                    int replyLength) override;
    int SendCommand(int index, unsigned char* report, int reportLength) override;
    void GetGuid(GUID* guid) override;

    // Reads one input report, waiting at most timeoutMs (a negative bound waits as long as it
    // takes, as poll does). Returns 0 with the count in bytesRead, ReadTimedOut when nothing
    // arrived in time, or the platform's error code of a failure (a disconnected device among
    // them). m_LastReadError is left alone.
    int ReadByteTimed(int index, unsigned char* buffer, int length, int timeoutMs, int& bytesRead);

    // Why the calling thread's last Initialize left out a device with the wanted vendor and
    // product IDs: the platform's error code of its failed open (EACCES for a node the user may
    // not open, for example), or 0 when every such device it could see opened. Devices whose
    // IDs the platform cannot tell without opening them are not counted.
    static int LastOpenFailure();

    HANDLE m_DeviceHandles[MaxDevices];
    HidDeviceInfo m_Devices[MaxDevices];
    std::uint32_t m_VendorId;
    std::uint32_t m_ProductId;
    std::int32_t m_DeviceCount;
    bool m_BypassEnumeration;
    std::uint32_t m_LastReadError;
};

} // namespace NymFirmware
