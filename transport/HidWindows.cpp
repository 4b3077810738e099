// The native backend on Windows: HID interfaces found through SetupAPI, reports through hid.dll
// and overlapped file I/O, Win32 error codes (GetLastError) as error codes. The handles it gives
// out are the devices' own file handles.
#include "DeviceLock.h"
#include "PauseTimer.h"
#include <quillon/QuillonPlatform.h>

#include <cfgmgr32.h>
#include <setupapi.h>
// The SDK's HID headers declare C functions without a C++ linkage block of their own. hidsdi.h
// brings in hidusage.h and hidpi.h in the order they need.
extern "C" {
#include <hidsdi.h>
}

#include <cctype>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace NymFirmware::Platform {

// A SetupAPI device information set of the interfaces present when it was taken.
struct Snapshot {
    Snapshot(HDEVINFO devices, const GUID& interfaceClass) : set(devices), guid(interfaceClass) {}
    ~Snapshot() { ::SetupDiDestroyDeviceInfoList(set); }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    HDEVINFO set;
    GUID guid;
};

namespace {

// The write's bound is the library's, the one Linux's USB HID driver keeps (Quillon.h).
constexpr DWORD WriteWaitMs = Quillon::WriteTimeoutMs;

thread_local int t_lastError = 0;

bool Fail(DWORD error) {
    t_lastError = static_cast<int>(error);
    return false;
}

bool FailWithLastError() {
    return Fail(::GetLastError());
}

// Null is the platform layer's "no handle"; Win32 would take it for a handle to nothing at all.
bool Usable(HANDLE handle) {
    return handle != nullptr || Fail(ERROR_INVALID_HANDLE);
}

// Report lengths travel as 32-bit counts.
bool FitsUlong(std::size_t length) {
    return length <= MAXDWORD || Fail(ERROR_INVALID_PARAMETER);
}

// The library's own UTF-16 conversions, beside the host layer's (Host::Utf8FromUtf16): the
// transport depends on nothing of this project, and a failure here is the library's, told
// through GetLastError.
std::optional<std::string> ToUtf8(const wchar_t* text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0,
                                           nullptr, nullptr);
    if (size <= 0) {
        FailWithLastError();
        return std::nullopt;
    }
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, utf8.data(), size, nullptr,
                          nullptr);
    utf8.pop_back(); // the terminator the conversion wrote
    return utf8;
}

std::optional<std::wstring> ToUtf16(const std::string& text) {
    if (text.empty()) {
        return std::wstring();
    }
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        Fail(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    const int length = static_cast<int>(text.size());
    const int size =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (size <= 0) {
        FailWithLastError();
        return std::nullopt;
    }
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), size);
    return wide;
}

struct FreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
};
using InterfaceDetail = std::unique_ptr<SP_DEVICE_INTERFACE_DETAIL_DATA_W, FreeDeleter>;

// The detail record of an enumerated interface, in a block of the size SetupAPI asks for.
InterfaceDetail FetchDetail(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& data) {
    DWORD required = 0;
    if (!::SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr) &&
        ::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        FailWithLastError();
        return nullptr;
    }
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
        Fail(ERROR_INVALID_DATA);
        return nullptr;
    }
    InterfaceDetail detail(static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(std::malloc(required)));
    if (!detail) {
        Fail(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // cbSize is the record's fixed part; the path runs on into the rest of the block.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!::SetupDiGetDeviceInterfaceDetailW(set, &data, detail.get(), required, nullptr, nullptr)) {
        FailWithLastError();
        return nullptr;
    }
    return detail;
}

// Frees the parsed report descriptor hid.dll hands out.
class PreparsedData {
public:
    PreparsedData() = default;
    ~PreparsedData() {
        if (data_ != nullptr) {
            ::HidD_FreePreparsedData(data_);
        }
    }
    PreparsedData(const PreparsedData&) = delete;
    PreparsedData& operator=(const PreparsedData&) = delete;

    PHIDP_PREPARSED_DATA* Out() { return &data_; }
    PHIDP_PREPARSED_DATA Get() const { return data_; }

private:
    PHIDP_PREPARSED_DATA data_ = nullptr;
};

// An OVERLAPPED with a manual-reset event of its own, for one transfer.
class Overlapped {
public:
    Overlapped() { overlapped_.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Overlapped() {
        if (overlapped_.hEvent != nullptr) {
            ::CloseHandle(overlapped_.hEvent);
        }
    }
    Overlapped(const Overlapped&) = delete;
    Overlapped& operator=(const Overlapped&) = delete;

    bool Ready() const { return overlapped_.hEvent != nullptr || FailWithLastError(); }
    OVERLAPPED* Get() { return &overlapped_; }

private:
    OVERLAPPED overlapped_{};
};

// Waits up to `timeoutMs` for a started transfer. On time-out the transfer is cancelled and
// waited for, so the buffer and the OVERLAPPED are free again whatever the outcome.
WaitResult Finish(HANDLE file, OVERLAPPED* overlapped, DWORD timeoutMs, std::size_t* transferred) {
    const DWORD waited = ::WaitForSingleObject(overlapped->hEvent, timeoutMs);
    const DWORD waitError = waited == WAIT_FAILED ? ::GetLastError() : ERROR_SUCCESS;
    if (waited != WAIT_OBJECT_0) {
        ::CancelIoEx(file, overlapped);
    }
    DWORD count = 0;
    // A transfer that completed before the cancellation reached it keeps its data.
    if (::GetOverlappedResult(file, overlapped, &count, TRUE)) {
        *transferred = count;
        return WaitResult::Data;
    }
    const DWORD error = ::GetLastError();
    if (waited == WAIT_TIMEOUT && error == ERROR_OPERATION_ABORTED) {
        return WaitResult::Timeout;
    }
    Fail(waitError != ERROR_SUCCESS ? waitError : error);
    return WaitResult::Failed;
}

// Starts one overlapped ReadFile or WriteFile through `start` and finishes it.
template <typename Start>
WaitResult Transfer(HANDLE file, std::size_t length, DWORD timeoutMs, std::size_t* transferred,
                    Start start) {
    if (!Usable(file) || !FitsUlong(length)) {
        return WaitResult::Failed;
    }
    Overlapped overlapped;
    if (!overlapped.Ready()) {
        return WaitResult::Failed;
    }
    if (!start(static_cast<DWORD>(length), overlapped.Get()) &&
        ::GetLastError() != ERROR_IO_PENDING) {
        FailWithLastError();
        return WaitResult::Failed;
    }
    return Finish(file, overlapped.Get(), timeoutMs, transferred);
}

// What one open device can hold: the lock of its path, taken by Hold and shared by the handle and
// its duplicates, so that the device stays held until the last of them is closed.
struct DeviceHold {
    explicit DeviceHold(std::wstring devicePath) : path(std::move(devicePath)) {}

    const std::wstring path;
    DeviceLock lock;
    bool held = false;
};

class HeldLocks {
public:
    void Keep(HANDLE handle, std::shared_ptr<DeviceHold> hold) {
        const std::lock_guard guard(mutex_);
        holds_[handle] = std::move(hold);
    }
    void Share(HANDLE original, HANDLE copy) {
        const std::lock_guard guard(mutex_);
        const auto found = holds_.find(original);
        if (found != holds_.end()) {
            holds_[copy] = found->second;
        }
    }
    // Takes the lock of the handle's device unless the handle or a duplicate of it has it:
    // ERROR_SUCCESS, ERROR_SHARING_VIOLATION, or the code of why the lock could not be made.
    DWORD Hold(HANDLE handle) {
        const std::lock_guard guard(mutex_);
        const auto found = holds_.find(handle);
        if (found == holds_.end()) {
            return ERROR_INVALID_HANDLE;
        }
        DeviceHold& hold = *found->second;
        if (hold.held) {
            return ERROR_SUCCESS;
        }
        const DWORD result = hold.lock.Acquire(hold.path);
        hold.held = result == ERROR_SUCCESS;
        return result;
    }
    // The device path the handle was opened with; empty for a handle this backend did not open.
    std::wstring PathOf(HANDLE handle) {
        const std::lock_guard guard(mutex_);
        const auto found = holds_.find(handle);
        return found == holds_.end() ? std::wstring() : found->second->path;
    }
    // The handle's hold, for the caller to let go of once the handle is closed.
    std::shared_ptr<DeviceHold> Take(HANDLE handle) {
        const std::lock_guard guard(mutex_);
        const auto found = holds_.find(handle);
        if (found == holds_.end()) {
            return nullptr;
        }
        std::shared_ptr<DeviceHold> hold = std::move(found->second);
        holds_.erase(found);
        return hold;
    }

private:
    std::mutex mutex_;
    std::unordered_map<HANDLE, std::shared_ptr<DeviceHold>> holds_;
};

// A device information set of one interface, freed with the object.
class InterfaceSet {
public:
    InterfaceSet() : set_(::SetupDiCreateDeviceInfoList(nullptr, nullptr)) {}
    ~InterfaceSet() {
        if (set_ != INVALID_HANDLE_VALUE) {
            ::SetupDiDestroyDeviceInfoList(set_);
        }
    }
    InterfaceSet(const InterfaceSet&) = delete;
    InterfaceSet& operator=(const InterfaceSet&) = delete;

    // The device node of the interface at `path`; false when SetupAPI does not know it.
    bool DeviceOf(const std::wstring& path, DEVINST& device) {
        if (set_ == INVALID_HANDLE_VALUE) {
            return FailWithLastError();
        }
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!::SetupDiOpenDeviceInterfaceW(set_, path.c_str(), 0, &data)) {
            return FailWithLastError();
        }
        SP_DEVINFO_DATA info{};
        info.cbSize = sizeof info;
        DWORD required = 0;
        // Asked without room for the path: the call fails for want of it and fills `info` all
        // the same.
        if (!::SetupDiGetDeviceInterfaceDetailW(set_, &data, nullptr, 0, &required, &info) &&
            ::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            return FailWithLastError();
        }
        device = info.DevInst;
        return true;
    }

private:
    HDEVINFO set_;
};

// The location a device node reports ("Port_#0003.Hub_#0001"); empty when it reports none.
std::wstring LocationOf(DEVINST device) {
    wchar_t text[Quillon::MaxDeviceTextLength + 1] = {};
    ULONG size = sizeof text - sizeof(wchar_t);
    if (::CM_Get_DevNode_Registry_PropertyW(device, CM_DRP_LOCATION_INFORMATION, nullptr, text,
                                            &size, 0) != CR_SUCCESS) {
        return {};
    }
    return std::wstring(text, ::wcsnlen(text, Quillon::MaxDeviceTextLength));
}

// The HID interface's node sits under the USB device that has the location: the node's own
// location, then its parent's.
std::wstring UsbLocationOf(DEVINST hid) {
    DEVINST parent = 0;
    if (::CM_Get_Parent(&parent, hid, 0) == CR_SUCCESS) {
        if (std::wstring location = LocationOf(parent); !location.empty()) {
            return location;
        }
    }
    return LocationOf(hid);
}

bool StoreUtf8(const wchar_t* text, std::string& target) {
    std::optional<std::string> utf8 = ToUtf8(text);
    if (!utf8) {
        return false;
    }
    target = std::move(*utf8);
    return true;
}

class WindowsHidBackend final : public HidBackend, public HidHolder, public HidIdentity {
public:
    void GetHidGuid(GUID* guid) override { ::HidD_GetHidGuid(guid); }

    Snapshot* TakeSnapshot(const GUID& guid) override {
        const HDEVINFO set =
            ::SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set == INVALID_HANDLE_VALUE) {
            FailWithLastError();
            return nullptr;
        }
        return new Snapshot(set, guid);
    }

    bool InterfaceAt(Snapshot* snapshot, unsigned position) override {
        SP_DEVICE_INTERFACE_DATA data;
        return Enumerate(snapshot, position, data);
    }

    bool InterfacePath(Snapshot* snapshot, unsigned position, std::string& path) override {
        SP_DEVICE_INTERFACE_DATA data;
        if (!Enumerate(snapshot, position, data)) {
            return false;
        }
        const InterfaceDetail detail = FetchDetail(snapshot->set, data);
        if (!detail) {
            return false;
        }
        std::optional<std::string> utf8 = ToUtf8(detail->DevicePath);
        if (!utf8) {
            return false;
        }
        path = std::move(*utf8);
        return true;
    }

    // A HID interface path names its device's IDs: \\?\hid#vid_1044&pid_7a4d#...
    bool InterfaceIds(Snapshot* snapshot, unsigned position, Attributes* ids) override {
        std::string path;
        if (!InterfacePath(snapshot, position, path)) {
            return false;
        }
        for (char& c : path) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        const std::size_t vid = path.find("vid_");
        const std::size_t pid = path.find("pid_");
        if (vid == std::string::npos || pid == std::string::npos) {
            return Fail(ERROR_NOT_FOUND);
        }
        ids->VendorID =
            static_cast<std::uint16_t>(std::strtoul(path.c_str() + vid + 4, nullptr, 16));
        ids->ProductID =
            static_cast<std::uint16_t>(std::strtoul(path.c_str() + pid + 4, nullptr, 16));
        return true;
    }

    void ReleaseSnapshot(Snapshot* snapshot) override { delete snapshot; }

    // Takes no hold: enumeration opens the devices of every product to read their IDs, and must
    // not keep another program from its own cooler meanwhile.
    HANDLE Open(const std::string& path) override {
        std::optional<std::wstring> wide = ToUtf16(path);
        if (!wide) {
            return nullptr;
        }
        const HANDLE file = ::CreateFileW(wide->c_str(), GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            FailWithLastError();
            return nullptr;
        }
        locks_.Keep(file, std::make_shared<DeviceHold>(std::move(*wide)));
        return file;
    }

    // One program at a time talks to a device: a device that another hold has (another program,
    // or another transport object) is refused at once with ERROR_SHARING_VIOLATION, the code
    // Windows gives for a file another program keeps to itself, rather than have two programs'
    // reports interleave on it; held by a program of another user, with ERROR_LOCK_VIOLATION. A
    // device whose lock cannot be made at all is used unlocked, as on Linux.
    bool Hold(HANDLE handle) override {
        if (!Usable(handle)) {
            return false;
        }
        const DWORD result = locks_.Hold(handle);
        if (result == ERROR_SHARING_VIOLATION || result == ERROR_LOCK_VIOLATION ||
            result == ERROR_INVALID_HANDLE) {
            return Fail(result);
        }
        return true;
    }

    HANDLE Duplicate(HANDLE handle) override {
        if (!Usable(handle)) {
            return nullptr;
        }
        const HANDLE process = ::GetCurrentProcess();
        HANDLE copy = nullptr;
        if (!::DuplicateHandle(process, handle, process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
            FailWithLastError();
            return nullptr;
        }
        locks_.Share(handle, copy);
        return copy;
    }

    bool Close(HANDLE handle) override {
        if (!Usable(handle)) {
            return false;
        }
        // Taken out before the handle closes, so that a new open given the same handle value
        // keeps its own lock; let go of after it, so that the next holder finds the device free.
        const std::shared_ptr<DeviceHold> hold = locks_.Take(handle);
        return ::CloseHandle(handle) || FailWithLastError();
    }

    bool GetAttributes(HANDLE handle, Attributes* attributes) override {
        if (!Usable(handle)) {
            return false;
        }
        HIDD_ATTRIBUTES info{};
        info.Size = sizeof info;
        if (!::HidD_GetAttributes(handle, &info)) {
            return FailWithLastError();
        }
        attributes->VendorID = info.VendorID;
        attributes->ProductID = info.ProductID;
        return true;
    }

    bool GetCapabilities(HANDLE handle, unsigned int, Capabilities* caps) override {
        if (!Usable(handle)) {
            return false;
        }
        PreparsedData preparsed;
        if (!::HidD_GetPreparsedData(handle, preparsed.Out())) {
            return FailWithLastError();
        }
        HIDP_CAPS hidCaps{};
        // HidP_GetCaps answers with an NTSTATUS, not a Win32 code; a descriptor it cannot read
        // is reported as invalid data.
        if (::HidP_GetCaps(preparsed.Get(), &hidCaps) != HIDP_STATUS_SUCCESS) {
            return Fail(ERROR_INVALID_DATA);
        }
        *caps = Capabilities{hidCaps.UsagePage, hidCaps.InputReportByteLength,
                             hidCaps.OutputReportByteLength, hidCaps.FeatureReportByteLength};
        return true;
    }

    bool SetFeature(HANDLE handle, const unsigned char* report, std::size_t length) override {
        if (!Usable(handle) || !FitsUlong(length)) {
            return false;
        }
        // hid.dll only reads the report, though its parameter is not const.
        return ::HidD_SetFeature(handle, const_cast<unsigned char*>(report),
                                 static_cast<ULONG>(length)) ||
               FailWithLastError();
    }

    bool GetFeature(HANDLE handle, unsigned char* report, std::size_t length) override {
        if (!Usable(handle) || !FitsUlong(length)) {
            return false;
        }
        return ::HidD_GetFeature(handle, report, static_cast<ULONG>(length)) || FailWithLastError();
    }

    // A report the device has not taken within WriteWaitMs fails with WAIT_TIMEOUT, the code of
    // a timed-out read (Quillon::ReadTimedOut).
    bool Write(HANDLE handle, const unsigned char* report, std::size_t length,
               std::size_t* written) override {
        const WaitResult result = Transfer(
            handle, length, WriteWaitMs, written, [&](DWORD count, OVERLAPPED* overlapped) {
                return ::WriteFile(handle, report, count, nullptr, overlapped);
            });
        if (result == WaitResult::Timeout) {
            return Fail(WAIT_TIMEOUT);
        }
        return result == WaitResult::Data;
    }

    bool Read(HANDLE handle, unsigned char* buffer, std::size_t length,
              std::size_t* read) override {
        return ReadTimed(handle, buffer, length, -1, read) == WaitResult::Data;
    }

    WaitResult ReadTimed(HANDLE handle, unsigned char* buffer, std::size_t length, int timeoutMs,
                         std::size_t* read) override {
        const DWORD bound = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
        return Transfer(handle, length, bound, read, [&](DWORD count, OVERLAPPED* overlapped) {
            return ::ReadFile(handle, buffer, count, nullptr, overlapped);
        });
    }

    bool DevicePath(HANDLE handle, std::string& path) override {
        if (!Usable(handle)) {
            return false;
        }
        const std::wstring wide = locks_.PathOf(handle);
        return wide.empty() ? Fail(ERROR_INVALID_HANDLE) : StoreUtf8(wide.c_str(), path);
    }

    bool DevicePort(HANDLE handle, std::string& port) override {
        if (!Usable(handle)) {
            return false;
        }
        const std::wstring path = locks_.PathOf(handle);
        InterfaceSet set;
        DEVINST device = 0;
        if (path.empty() || !set.DeviceOf(path, device)) {
            return path.empty() ? Fail(ERROR_INVALID_HANDLE) : false;
        }
        return StoreUtf8(UsbLocationOf(device).c_str(), port);
    }

    bool PathPort(const std::string& path, std::string& port) override {
        const std::optional<std::wstring> wide = ToUtf16(path);
        InterfaceSet set;
        DEVINST device = 0;
        if (!wide || !set.DeviceOf(*wide, device)) {
            return false;
        }
        return StoreUtf8(UsbLocationOf(device).c_str(), port);
    }

    // hid.dll reads the serial string only through an open handle.
    bool PathSerial(const std::string&, std::string& serial) override {
        serial.clear();
        return true;
    }

    // A device without a serial string fails the query; it is told as an empty serial.
    bool DeviceSerial(HANDLE handle, std::string& serial) override {
        if (!Usable(handle)) {
            return false;
        }
        // A USB string descriptor holds at most 126 UTF-16 units.
        wchar_t text[128] = {};
        if (!::HidD_GetSerialNumberString(handle, text, sizeof text - sizeof(wchar_t))) {
            serial.clear();
            return true;
        }
        return StoreUtf8(text, serial);
    }

    int LastError() override { return t_lastError; }

    // Each thread that pauses keeps its timer for its life: an upload pauses after every frame.
    void Sleep(unsigned milliseconds) override {
        thread_local PauseTimer timer;
        timer.Wait(milliseconds);
    }

private:
    HeldLocks locks_;

    static bool Enumerate(Snapshot* snapshot, unsigned position, SP_DEVICE_INTERFACE_DATA& data) {
        if (snapshot == nullptr) {
            return Fail(ERROR_INVALID_PARAMETER);
        }
        data = SP_DEVICE_INTERFACE_DATA{};
        data.cbSize = sizeof data;
        return ::SetupDiEnumDeviceInterfaces(snapshot->set, nullptr, &snapshot->guid, position,
                                             &data) ||
               FailWithLastError();
    }
};

} // namespace

HidBackend& NativeHidBackend() {
    // Never destroyed: transport objects with static storage close their devices through it
    // at exit, after function-local statics are gone.
    static auto* const backend = new WindowsHidBackend;
    return *backend;
}

} // namespace NymFirmware::Platform
