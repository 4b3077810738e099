// An in-memory HID bus for tests, benchmarks and tools: devices at enumeration positions with
// scriptable behaviour, injectable failures, an ordered log of traffic and recorded pauses.
#pragma once

#include <quillon/QuillonPlatform.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace OrvikSim {

// The code the platform's own backend fails with where Linux gives `errnoValue`: the value
// itself on Linux, the matching Win32 error code on Windows. The bus fails with these codes when
// a handle is unknown, a device unplugged or held by another open, an argument wrong or a path
// missing; failures a test injects carry the test's code unchanged, so a test that means the
// platform's refusal injects PlatformError(EACCES) or PlatformError(EBUSY).
constexpr int PlatformError(int errnoValue) {
#if defined(_WIN32)
    switch (errnoValue) {
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENODEV:
        return ERROR_DEVICE_NOT_CONNECTED;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ETIMEDOUT:
        return WAIT_TIMEOUT;
    case EACCES:
        return ERROR_ACCESS_DENIED;
    case EBUSY:
        return ERROR_SHARING_VIOLATION;
    default:
        return errnoValue;
    }
#else
    return errnoValue;
#endif
}

// What a blocking read of a device that is gone fails with: hidraw's read gives EIO, where its
// poll (the timed read) and every other operation give ENODEV; hid.dll gives one code for all.
constexpr int UnpluggedReadError() {
#if defined(_WIN32)
    return ERROR_DEVICE_NOT_CONNECTED;
#else
    return EIO;
#endif
}

// Every backend operation a test can make fail.
enum class Op {
    Snapshot,
    InterfaceAt,
    InterfacePath,
    Open,
    Hold,
    Duplicate,
    Close,
    Attributes,
    Capabilities,
    SetFeature,
    GetFeature,
    Write,
    Read,
};

struct DeviceTraits {
    std::uint16_t vendorId = 0x1044;
    std::uint16_t productId = 0x7A4D;
    std::uint16_t usagePage = 0;
    std::uint16_t inputReportLength = 256;
    std::uint16_t outputReportLength = 256;
    std::uint16_t featureReportLength = 0;
    // What the device is named by (HidIdentity): its USB port, "1-N" for the device added at
    // position N - 1 when left empty, and its serial string, none when empty.
    std::string port;
    std::string serial;
};

// One entry of the traffic log, in the order the transport caused it. Failed transfers are
// logged too, with their error code; a timed read that times out is not.
struct Event {
    enum class Kind { Write, Read, SetFeature, GetFeature, Sleep };
    Kind kind;
    int position = -1;               // SimDevice::Position(); -1 for a pause or a bad handle
    std::vector<std::uint8_t> bytes; // what was written, read or sent
    unsigned milliseconds = 0;       // for a pause
    int error = 0;                   // the code the operation failed with; 0 when it succeeded
    bool operator==(const Event&) const = default;
};

class SimDevice;

// The behaviour behind a simulated device; the simulated cooler is one.
class DeviceModel {
public:
    virtual ~DeviceModel() = default;
    // An output report arrived. 0 accepts it; an error code fails the write with that code.
    virtual int OnOutputReport(SimDevice& device, const std::vector<std::uint8_t>& report);
    virtual int OnSetFeature(SimDevice& device, const std::vector<std::uint8_t>& report);
    // report[0] holds the wanted report ID; the model fills the rest. 0 or an error code.
    virtual int OnGetFeature(SimDevice& device, std::vector<std::uint8_t>& report);
};

class SimHidBackend;

class SimDevice {
public:
    const DeviceTraits& Traits() const { return traits_; }
    // The enumeration position the device was added at. A snapshot lists only present devices,
    // so after an unplug the devices behind it are found one position lower, as on a real bus.
    int Position() const { return position_; }
    const std::string& Path() const { return path_; }

    // Queues an input report for the next read; wakes a blocked reader. A delayed report arrives
    // that much later, and never before a report queued ahead of it: reports keep their order.
    void QueueInput(std::vector<std::uint8_t> report,
                    std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // Reports queued and not yet read, arrived or still on their way.
    std::size_t PendingInput() const;
    // The device vanishes: enumeration no longer lists it and every operation on a handle to it
    // fails with PlatformError(ENODEV), a waiting timed read included, as the platforms' do; a
    // blocking read, waiting or not, fails as hidraw's does, with EIO on Linux
    // (ERROR_DEVICE_NOT_CONNECTED on Windows, as every operation).
    void Unplug();
    bool Present() const;
    // Every open of the device fails with `error` (EACCES: a node the user may not open); 0
    // lets opens through again.
    void RefuseOpen(int error);
    // Another program holds the device: opens succeed, as the platform's do, and every hold
    // fails with `error` (PlatformError(EBUSY) for the platform's busy code); 0 lets holds
    // through again. Within the bus, an open that holds the device keeps every other open's hold
    // out with PlatformError(EBUSY) until its last handle, duplicates included, is closed.
    void RefuseHold(int error);
    // How many times the transport took the device's hold; refused holds do not count.
    int Holds() const;
    // The `nth` output report from now (1 = the next) is taken only after `stall`, a real wait,
    // as a cooler whose storage card is busy takes it late. Longer than the platforms' bound
    // (Quillon::WriteTimeoutMs), the write fails after the bound with PlatformError(ETIMEDOUT)
    // and the report never reaches the device, as with the platforms' backends.
    void StallWrite(int nth, std::chrono::milliseconds stall);
    void SetModel(std::shared_ptr<DeviceModel> model);

private:
    friend class SimHidBackend;
    SimDevice(SimHidBackend& bus, int position, DeviceTraits traits,
              std::shared_ptr<DeviceModel> model);

    SimHidBackend& bus_;
    int position_;
    DeviceTraits traits_;
    std::string path_;
    struct QueuedReport {
        std::vector<std::uint8_t> bytes;
        std::chrono::steady_clock::time_point arrival;
    };

    std::shared_ptr<DeviceModel> model_;
    std::deque<QueuedReport> input_;
    bool present_ = true;
    int openError_ = 0;
    int holdError_ = 0;
    int holds_ = 0;
    int heldBy_ = 0;        // the open that holds the device; 0 when none does
    int writesToStall_ = 0; // writes until the stalled one; 0 when none is stalled
    std::chrono::milliseconds writeStall_{0};
};

// Holds as the platform's own backend on Linux does: only where the transport asks, once a
// device has matched.
class SimHidBackend final : public NymFirmware::Platform::HidBackend,
                            public NymFirmware::Platform::HidHolder,
                            public NymFirmware::Platform::HidIdentity,
                            public NymFirmware::Platform::HidClock {
public:
    SimHidBackend();
    ~SimHidBackend() override;
    SimHidBackend(const SimHidBackend&) = delete;
    SimHidBackend& operator=(const SimHidBackend&) = delete;

    // Adds a device at the next enumeration position.
    SimDevice& AddDevice(const DeviceTraits& traits, std::shared_ptr<DeviceModel> model = {});
    // The device added at `position`, present or not.
    SimDevice& Device(int position);

    // The nth call of `op` from now on (1 = the next) fails with `error`. The transport takes
    // one snapshot per enumeration position, so FailNth(Op::Snapshot, k + 1) fails the snapshot
    // taken for position k.
    void FailNth(Op op, int nth, int error = EIO);
    // Every call of `op` (InterfaceAt or InterfacePath) for enumeration position `position`
    // fails with `error`.
    void FailAtPosition(Op op, unsigned position, int error = EIO);
    void ClearFailures();

    // Handles opened or duplicated and not yet closed. A failed close still releases its
    // handle, as close(2) does.
    int OpenHandles() const;
    int OpenSnapshots() const;
    int Calls(Op op) const;
    std::vector<Event> Events() const;
    std::vector<unsigned> Pauses() const;
    void ClearEvents();
    // Benchmarks turn logging off and sleep for real, as the platform's own backend sleeps.
    void SetLogging(bool on);
    void SetRealSleep(bool on);
    // Simulated time: the bus keeps a clock of its own, which starts at the steady clock's now.
    // A timed read, a pause or a stalled write takes no time at all and moves the clock on by
    // what it waited: to the arrival of the report it takes, or by its whole timeout, pause or
    // stall. So a run of faults that wait seconds takes moments. Meant for one thread of
    // traffic: a read that times out has passed over what another thread might have queued
    // meanwhile. A read without a timeout still waits for another thread's report.
    void SetSimulatedTime(bool on);

    // HidClock: the simulated clock, or the steady clock outside simulated time.
    std::chrono::steady_clock::time_point Now() override;

    // HidBackend
    void GetHidGuid(NymFirmware::GUID* guid) override;
    NymFirmware::Platform::Snapshot* TakeSnapshot(const NymFirmware::GUID& guid) override;
    bool InterfaceAt(NymFirmware::Platform::Snapshot* snapshot, unsigned position) override;
    bool InterfacePath(NymFirmware::Platform::Snapshot* snapshot, unsigned position,
                       std::string& path) override;
    bool InterfaceIds(NymFirmware::Platform::Snapshot* snapshot, unsigned position,
                      NymFirmware::Platform::Attributes* ids) override;
    void ReleaseSnapshot(NymFirmware::Platform::Snapshot* snapshot) override;
    NymFirmware::HANDLE Open(const std::string& path) override;
    // HidHolder
    bool Hold(NymFirmware::HANDLE handle) override;
    NymFirmware::HANDLE Duplicate(NymFirmware::HANDLE handle) override;
    bool Close(NymFirmware::HANDLE handle) override;
    bool GetAttributes(NymFirmware::HANDLE handle,
                       NymFirmware::Platform::Attributes* attributes) override;
    bool GetCapabilities(NymFirmware::HANDLE handle, unsigned int usagePage,
                         NymFirmware::Platform::Capabilities* caps) override;
    bool SetFeature(NymFirmware::HANDLE handle, const unsigned char* report,
                    std::size_t length) override;
    bool GetFeature(NymFirmware::HANDLE handle, unsigned char* report, std::size_t length) override;
    bool Write(NymFirmware::HANDLE handle, const unsigned char* report, std::size_t length,
               std::size_t* written) override;
    bool Read(NymFirmware::HANDLE handle, unsigned char* buffer, std::size_t length,
              std::size_t* read) override;
    NymFirmware::Platform::WaitResult ReadTimed(NymFirmware::HANDLE handle, unsigned char* buffer,
                                                std::size_t length, int timeoutMs,
                                                std::size_t* read) override;
    int LastError() override;
    void Sleep(unsigned milliseconds) override;
    // HidIdentity: a device's texts, as its traits give them; unplugged, they fail as every
    // operation does.
    bool DevicePath(NymFirmware::HANDLE handle, std::string& path) override;
    bool DevicePort(NymFirmware::HANDLE handle, std::string& port) override;
    bool DeviceSerial(NymFirmware::HANDLE handle, std::string& serial) override;
    // By path: a present device's texts, PlatformError(ENOENT) for a path of none.
    bool PathPort(const std::string& path, std::string& port) override;
    bool PathSerial(const std::string& path, std::string& serial) override;

private:
    friend class SimDevice;
    struct State;
    std::unique_ptr<State> state_;
};

// Installs a backend for the life of the scope, then restores the native one.
class ScopedBackend {
public:
    explicit ScopedBackend(NymFirmware::Platform::HidBackend& backend);
    ~ScopedBackend();
    ScopedBackend(const ScopedBackend&) = delete;
    ScopedBackend& operator=(const ScopedBackend&) = delete;
};

} // namespace OrvikSim
