// The native backend on Linux: hidraw nodes found through libudev, errno values as error codes.
#include "ReportDescriptor.h"
#include <quillon/QuillonPlatform.h>

#include <libudev.h>
#include <linux/hidraw.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace NymFirmware::Platform {

struct Snapshot {
    std::vector<std::string> paths; // by node number
    std::vector<std::optional<Attributes>> ids;
};

namespace {

// The HID device-interface class {4D1E55B2-F16F-11CF-88CB-001111000030}.
constexpr GUID HidClassGuid{
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// The size field of a hidraw feature ioctl number is 14 bits wide.
constexpr std::size_t MaxFeatureLength = (1u << 14) - 1;

thread_local int t_lastError = 0;

bool Fail(int error) {
    t_lastError = error;
    return false;
}

bool FailWithErrno() {
    return Fail(errno);
}

bool SameGuid(const GUID& a, const GUID& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::equal(std::begin(a.Data4), std::end(a.Data4), std::begin(b.Data4));
}

struct UdevDeleter {
    void operator()(udev* context) const { udev_unref(context); }
    void operator()(udev_enumerate* enumeration) const { udev_enumerate_unref(enumeration); }
    void operator()(udev_device* device) const { udev_device_unref(device); }
};
using UdevPtr = std::unique_ptr<udev, UdevDeleter>;
using UdevEnumeratePtr = std::unique_ptr<udev_enumerate, UdevDeleter>;
using UdevDevicePtr = std::unique_ptr<udev_device, UdevDeleter>;

// libudev reports failures as negative errno values and sometimes leaves errno alone.
int UdevError(int result) {
    return result < 0 ? -result : (errno != 0 ? errno : ENODEV);
}

struct HidrawNode {
    unsigned long number;
    std::string path;
    std::optional<Attributes> ids;
};

// Vendor and product from the parent HID device's HID_ID ("0003:00001044:00007A4D"), readable
// without opening the node.
std::optional<Attributes> IdsOf(udev_device* hidraw) {
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(hidraw, "hid", nullptr);
    const char* id = hid != nullptr ? udev_device_get_property_value(hid, "HID_ID") : nullptr;
    unsigned bus = 0, vendor = 0, product = 0;
    if (id == nullptr || std::sscanf(id, "%x:%x:%x", &bus, &vendor, &product) != 3) {
        return std::nullopt;
    }
    return Attributes{static_cast<std::uint16_t>(vendor), static_cast<std::uint16_t>(product)};
}

// The device nodes of the listed hidraw devices; nodes without a device file are left out.
std::vector<HidrawNode> NodesOf(udev* context, udev_enumerate* enumeration) {
    std::vector<HidrawNode> nodes;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration)) {
        const UdevDevicePtr device(
            udev_device_new_from_syspath(context, udev_list_entry_get_name(entry)));
        if (!device) {
            continue;
        }
        const char* node = udev_device_get_devnode(device.get());
        const char* number = udev_device_get_sysnum(device.get());
        if (node == nullptr || number == nullptr) {
            continue;
        }
        nodes.push_back({std::strtoul(number, nullptr, 10), node, IdsOf(device.get())});
    }
    return nodes;
}

// Owns one open hidraw descriptor; a HANDLE points to one of these.
class DeviceHandle {
public:
    DeviceHandle(int fd, bool unnumbered) : fd_(fd), unnumbered_(unnumbered) {}
    ~DeviceHandle() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    DeviceHandle(const DeviceHandle&) = delete;
    DeviceHandle& operator=(const DeviceHandle&) = delete;

    int Fd() const { return fd_; }
    // A device without report IDs: hidraw reads lack the report-ID byte 0 that callers expect
    // first in every input report.
    bool Unnumbered() const { return unnumbered_; }
    // Closes the descriptor now, so the caller learns whether the close failed.
    bool CloseNow() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
    bool unnumbered_;
};

DeviceHandle* HandleOf(HANDLE handle) {
    return static_cast<DeviceHandle*>(handle);
}

// The descriptor behind a handle, or -1 with EBADF noted for a null handle.
int FdOf(HANDLE handle) {
    if (handle == nullptr) {
        Fail(EBADF);
        return -1;
    }
    return HandleOf(handle)->Fd();
}

// The device's report descriptor in the form the platform reports it; EINVAL when malformed.
std::optional<DescriptorCaps> ReadDescriptorCaps(int fd,
                                                 std::optional<std::uint32_t> usagePage = {}) {
    int size = 0;
    if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0) {
        FailWithErrno();
        return std::nullopt;
    }
    if (size < 0 || size > HID_MAX_DESCRIPTOR_SIZE) {
        Fail(EINVAL);
        return std::nullopt;
    }
    auto descriptor = std::make_unique<hidraw_report_descriptor>();
    descriptor->size = static_cast<std::uint32_t>(size);
    if (::ioctl(fd, HIDIOCGRDESC, descriptor.get()) < 0) {
        FailWithErrno();
        return std::nullopt;
    }
    auto parsed = ParseReportDescriptor(
        std::span<const std::uint8_t>(descriptor->value, descriptor->size), usagePage);
    if (!parsed) {
        Fail(EINVAL);
    }
    return parsed;
}

// Whether reads from the device must have the report-ID byte put back. Only a readable
// descriptor without report IDs says so; anything else is read as it comes.
bool IsUnnumbered(int fd) {
    const int savedError = t_lastError;
    const auto caps = ReadDescriptorCaps(fd);
    t_lastError = savedError;
    return caps && !caps->UsesReportIds;
}

// One program at a time talks to a device: a node that another open of it holds (another
// program, or another transport object) is refused with EBUSY at once, rather than have two
// programs' reports interleave on it. Duplicates share the open, and with it the hold. A node
// that cannot be locked at all is used unlocked.
bool HoldExclusively(int fd) {
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK || Fail(EBUSY);
}

HANDLE Adopt(int fd, bool unnumbered) {
    if (fd < 0) {
        FailWithErrno();
        return nullptr;
    }
    return new DeviceHandle(fd, unnumbered);
}

int RemainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// Waits until `fd` takes a write, at most Quillon::WriteTimeoutMs; false with ETIMEDOUT when it
// did not. hidraw always reports itself writable, and the USB HID driver bounds each report's
// write by the same 5 s; the wait bounds the nodes whose writes would block beyond it (a
// driver that queues reports, a FIFO standing in for a node). A node in error or hung up is
// left to the write, which says why.
bool WaitWritable(int fd) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(Quillon::WriteTimeoutMs);
    pollfd request{.fd = fd, .events = POLLOUT, .revents = 0};
    int ready = 0;
    // A signal must not stretch the wait beyond the bound.
    while ((ready = ::poll(&request, 1, RemainingMs(deadline))) < 0) {
        if (errno != EINTR) {
            return FailWithErrno();
        }
    }
    if (ready == 0) {
        return Fail(ETIMEDOUT);
    }
    return (request.revents & POLLNVAL) == 0 || Fail(EBADF);
}

// The udev record of the character device `info` describes; null with the cause noted when it
// is none or udev has no record of it.
UdevDevicePtr CharacterDeviceRecord(udev* context, const struct stat& info) {
    if (!S_ISCHR(info.st_mode)) {
        Fail(ENOTTY);
        return nullptr;
    }
    errno = 0;
    UdevDevicePtr node(udev_device_new_from_devnum(context, 'c', info.st_rdev));
    if (!node) {
        Fail(errno != 0 ? errno : ENODEV);
    }
    return node;
}

// The udev record of the hidraw node behind `fd`; null with the cause noted when there is none.
UdevDevicePtr NodeRecord(udev* context, int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        FailWithErrno();
        return nullptr;
    }
    return CharacterDeviceRecord(context, info);
}

// The text of a hidraw string ioctl (HIDIOCGRAWPHYS, HIDIOCGRAWUNIQ) of at most the bound's
// length; the kernel's reply need not end in a NUL within it.
template <typename Request> std::optional<std::string> IoctlText(int fd, Request request) {
    char text[Quillon::MaxDeviceTextLength + 1] = {};
    const int length = ::ioctl(fd, request(sizeof text - 1), text);
    if (length < 0) {
        FailWithErrno();
        return std::nullopt;
    }
    return std::string(text, ::strnlen(text, sizeof text - 1));
}

// The USB device a hidraw node sits under; null off USB.
udev_device* UsbDeviceOf(udev_device* node) {
    return udev_device_get_parent_with_subsystem_devtype(node, "usb", "usb_device");
}

// One of the texts that name the device behind `handle`, read through its node's udev record.
template <typename Read> bool FromNodeRecord(HANDLE handle, std::string& text, Read read) {
    const int fd = FdOf(handle);
    if (fd < 0) {
        return false;
    }
    const UdevPtr context(udev_new());
    if (!context) {
        return Fail(ENOMEM);
    }
    const UdevDevicePtr node = NodeRecord(context.get(), fd);
    return node && read(fd, node.get(), text);
}

bool ReadDevicePath(int, udev_device* node, std::string& path) {
    const char* devnode = udev_device_get_devnode(node);
    if (devnode == nullptr) {
        return Fail(ENODEV);
    }
    path = devnode;
    return true;
}

bool ReadDevicePort(int fd, udev_device* node, std::string& port) {
    if (udev_device* usb = UsbDeviceOf(node)) {
        const char* name = udev_device_get_sysname(usb);
        port = name != nullptr ? name : "";
        return true;
    }
    const auto phys = IoctlText(fd, [](std::size_t length) { return HIDIOCGRAWPHYS(length); });
    if (phys) {
        port = *phys;
    }
    return phys.has_value();
}

// The HID device's unique string is its serial number on USB; kernels before 5.x lack the ioctl,
// and then the USB device's own attribute tells it.
bool ReadDeviceSerial(int fd, udev_device* node, std::string& serial) {
    if (const auto uniq =
            IoctlText(fd, [](std::size_t length) { return HIDIOCGRAWUNIQ(length); })) {
        serial = *uniq;
        return true;
    }
    if (t_lastError != ENOTTY && t_lastError != EINVAL) {
        return false;
    }
    udev_device* usb = UsbDeviceOf(node);
    const char* attribute = usb != nullptr ? udev_device_get_sysattr_value(usb, "serial") : nullptr;
    serial = attribute != nullptr ? attribute : "";
    return true;
}

// The udev record of the node at `path`; null with the cause noted when there is none.
UdevDevicePtr PathRecord(udev* context, const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        FailWithErrno();
        return nullptr;
    }
    return CharacterDeviceRecord(context, info);
}

// A property of the HID device a hidraw node belongs to, cut to the bound; empty when it has
// none.
std::string HidProperty(udev_device* node, const char* name) {
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(node, "hid", nullptr);
    const char* value = hid != nullptr ? udev_device_get_property_value(hid, name) : nullptr;
    std::string text = value != nullptr ? value : "";
    text.resize(std::min<std::size_t>(text.size(), Quillon::MaxDeviceTextLength));
    return text;
}

// One of the texts that name the device at `path`, read from its node's udev record alone.
template <typename Read>
bool FromPathRecord(const std::string& path, std::string& text, Read read) {
    const UdevPtr context(udev_new());
    if (!context) {
        return Fail(ENOMEM);
    }
    const UdevDevicePtr node = PathRecord(context.get(), path);
    if (!node) {
        return false;
    }
    text = read(node.get());
    return true;
}

// The port as ReadDevicePort finds it, from the HID device's PHYS property off USB.
std::string RecordPort(udev_device* node) {
    if (udev_device* usb = UsbDeviceOf(node)) {
        const char* name = udev_device_get_sysname(usb);
        return name != nullptr ? name : "";
    }
    return HidProperty(node, "HID_PHYS");
}

std::string RecordSerial(udev_device* node) {
    return HidProperty(node, "HID_UNIQ");
}

class LinuxHidBackend final : public HidBackend, public HidHolder, public HidIdentity {
public:
    void GetHidGuid(GUID* guid) override { *guid = HidClassGuid; }

    Snapshot* TakeSnapshot(const GUID& guid) override {
        auto snapshot = std::make_unique<Snapshot>();
        // Only the HID class has interfaces here; any other class is present but empty.
        if (!SameGuid(guid, HidClassGuid)) {
            return snapshot.release();
        }
        errno = 0;
        const UdevPtr context(udev_new());
        if (!context) {
            Fail(UdevError(0));
            return nullptr;
        }
        const UdevEnumeratePtr enumeration(udev_enumerate_new(context.get()));
        if (!enumeration) {
            Fail(UdevError(0));
            return nullptr;
        }
        int result = udev_enumerate_add_match_subsystem(enumeration.get(), "hidraw");
        if (result >= 0) {
            result = udev_enumerate_scan_devices(enumeration.get());
        }
        if (result < 0) {
            Fail(UdevError(result));
            return nullptr;
        }
        std::vector<HidrawNode> nodes = NodesOf(context.get(), enumeration.get());
        std::sort(nodes.begin(), nodes.end(),
                  [](const HidrawNode& a, const HidrawNode& b) { return a.number < b.number; });
        for (HidrawNode& node : nodes) {
            snapshot->paths.push_back(std::move(node.path));
            snapshot->ids.push_back(node.ids);
        }
        return snapshot.release();
    }

    bool InterfaceAt(Snapshot* snapshot, unsigned position) override {
        if (snapshot == nullptr) {
            return Fail(EINVAL);
        }
        return position < snapshot->paths.size() || Fail(ENOENT);
    }

    bool InterfacePath(Snapshot* snapshot, unsigned position, std::string& path) override {
        if (!InterfaceAt(snapshot, position)) {
            return false;
        }
        path = snapshot->paths[position];
        return true;
    }

    bool InterfaceIds(Snapshot* snapshot, unsigned position, Attributes* ids) override {
        if (!InterfaceAt(snapshot, position)) {
            return false;
        }
        if (!snapshot->ids[position]) {
            return Fail(ENODATA);
        }
        *ids = *snapshot->ids[position];
        return true;
    }

    void ReleaseSnapshot(Snapshot* snapshot) override { delete snapshot; }

    HANDLE Open(const std::string& path) override {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        return Adopt(fd, fd >= 0 && IsUnnumbered(fd));
    }

    bool Hold(HANDLE handle) override {
        const int fd = FdOf(handle);
        return fd >= 0 && HoldExclusively(fd);
    }

    HANDLE Duplicate(HANDLE handle) override {
        const int fd = FdOf(handle);
        if (fd < 0) {
            return nullptr;
        }
        return Adopt(::fcntl(fd, F_DUPFD_CLOEXEC, 0), HandleOf(handle)->Unnumbered());
    }

    bool Close(HANDLE handle) override {
        if (handle == nullptr) {
            return Fail(EBADF);
        }
        const std::unique_ptr<DeviceHandle> owned(HandleOf(handle));
        return owned->CloseNow() || FailWithErrno();
    }

    bool GetAttributes(HANDLE handle, Attributes* attributes) override {
        const int fd = FdOf(handle);
        if (fd < 0) {
            return false;
        }
        hidraw_devinfo info{};
        if (::ioctl(fd, HIDIOCGRAWINFO, &info) < 0) {
            return FailWithErrno();
        }
        attributes->VendorID = static_cast<std::uint16_t>(info.vendor);
        attributes->ProductID = static_cast<std::uint16_t>(info.product);
        return true;
    }

    bool GetCapabilities(HANDLE handle, unsigned int usagePage, Capabilities* caps) override {
        const int fd = FdOf(handle);
        if (fd < 0) {
            return false;
        }
        const auto parsed = ReadDescriptorCaps(fd, usagePage);
        if (!parsed) {
            return false;
        }
        *caps = Capabilities{parsed->UsagePage, parsed->InputReportByteLength,
                             parsed->OutputReportByteLength, parsed->FeatureReportByteLength};
        return true;
    }

    bool SetFeature(HANDLE handle, const unsigned char* report, std::size_t length) override {
        const int fd = FdOf(handle);
        if (fd < 0) {
            return false;
        }
        if (length > MaxFeatureLength) {
            return Fail(EINVAL);
        }
        return ::ioctl(fd, HIDIOCSFEATURE(length), report) >= 0 || FailWithErrno();
    }

    bool GetFeature(HANDLE handle, unsigned char* report, std::size_t length) override {
        const int fd = FdOf(handle);
        if (fd < 0) {
            return false;
        }
        if (length > MaxFeatureLength) {
            return Fail(EINVAL);
        }
        return ::ioctl(fd, HIDIOCGFEATURE(length), report) >= 0 || FailWithErrno();
    }

    bool Write(HANDLE handle, const unsigned char* report, std::size_t length,
               std::size_t* written) override {
        const int fd = FdOf(handle);
        if (fd < 0) {
            return false;
        }
        if (!WaitWritable(fd)) {
            return false;
        }
        ssize_t result = 0;
        do {
            result = ::write(fd, report, length);
        } while (result < 0 && errno == EINTR);
        if (result < 0) {
            return FailWithErrno();
        }
        *written = static_cast<std::size_t>(result);
        return true;
    }

    bool Read(HANDLE handle, unsigned char* buffer, std::size_t length,
              std::size_t* read) override {
        const int fd = FdOf(handle);
        if (fd < 0) {
            return false;
        }
        return ReadFrom(*HandleOf(handle), buffer, length, read);
    }

    WaitResult ReadTimed(HANDLE handle, unsigned char* buffer, std::size_t length, int timeoutMs,
                         std::size_t* read) override {
        const int fd = FdOf(handle);
        if (fd < 0) {
            return WaitResult::Failed;
        }
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
        pollfd request{.fd = fd, .events = POLLIN, .revents = 0};
        int ready = 0;
        // A signal must not stretch the wait beyond the caller's bound; a negative bound waits
        // as long as poll does with one.
        while ((ready = ::poll(&request, 1, timeoutMs < 0 ? -1 : RemainingMs(deadline))) < 0) {
            if (errno != EINTR) {
                FailWithErrno();
                return WaitResult::Failed;
            }
        }
        if (ready == 0) {
            return WaitResult::Timeout;
        }
        if ((request.revents & POLLIN) != 0) {
            return ReadFrom(*HandleOf(handle), buffer, length, read) ? WaitResult::Data
                                                                     : WaitResult::Failed;
        }
        // hidraw signals an unplugged device with POLLHUP and POLLERR.
        Fail((request.revents & POLLNVAL) != 0 ? EBADF : ENODEV);
        return WaitResult::Failed;
    }

    bool DevicePath(HANDLE handle, std::string& path) override {
        return FromNodeRecord(handle, path, ReadDevicePath);
    }

    bool DevicePort(HANDLE handle, std::string& port) override {
        return FromNodeRecord(handle, port, ReadDevicePort);
    }

    bool DeviceSerial(HANDLE handle, std::string& serial) override {
        return FromNodeRecord(handle, serial, ReadDeviceSerial);
    }

    bool PathPort(const std::string& path, std::string& port) override {
        return FromPathRecord(path, port, RecordPort);
    }

    bool PathSerial(const std::string& path, std::string& serial) override {
        return FromPathRecord(path, serial, RecordSerial);
    }

    int LastError() override { return t_lastError; }

    void Sleep(unsigned milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }

private:
    static bool ReadFrom(const DeviceHandle& device, unsigned char* buffer, std::size_t length,
                         std::size_t* read) {
        const std::size_t idBytes = device.Unnumbered() && length > 0 ? 1 : 0;
        ssize_t result = 0;
        do {
            result = ::read(device.Fd(), buffer + idBytes, length - idBytes);
        } while (result < 0 && errno == EINTR);
        if (result < 0) {
            return FailWithErrno();
        }
        if (idBytes != 0) {
            buffer[0] = 0;
        }
        *read = static_cast<std::size_t>(result) + idBytes;
        return true;
    }
};

} // namespace

HidBackend& NativeHidBackend() {
    // Never destroyed: transport objects with static storage close their devices through it
    // at exit, after function-local statics are gone.
    static auto* const backend = new LinuxHidBackend;
    return *backend;
}

} // namespace NymFirmware::Platform
