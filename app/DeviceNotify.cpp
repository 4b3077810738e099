/*
 * Turns libudev events about hidraw nodes into notifications in the Windows style. The constructor
 * sets up a netlink monitor and a socket notifier on its descriptor; when the event loop finds the
 * descriptor readable, OnMonitorReadable drains the queue, maps each action to an event type and
 * calls the handler synchronously. If a step of the set-up fails, the notifier stays null, and
 * that is what IsWatching reports.
 */
#include "DeviceNotify.h"

#include <QSocketNotifier>

#include <libudev.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

struct UdevUnref {
    void operator()(udev* context) const { udev_unref(context); }
};
struct MonitorUnref {
    void operator()(udev_monitor* monitor) const { udev_monitor_unref(monitor); }
};
struct DeviceUnref {
    void operator()(udev_device* device) const { udev_device_unref(device); }
};
using UdevPtr = std::unique_ptr<udev, UdevUnref>;
using MonitorPtr = std::unique_ptr<udev_monitor, MonitorUnref>;
using DevicePtr = std::unique_ptr<udev_device, DeviceUnref>;

QString Hex(unsigned value, int digits) {
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

// The path component right before "/hidraw/": the parent HID device.
std::string ParentHidName(const std::string& devpath) {
    // For "/devices/x/0003:1044:7A4D.0005/hidraw/hidraw3" this is the slash after 0005, and the
    // parent is "0003:1044:7A4D.0005".
    const auto marker = devpath.rfind("/hidraw/");
    // A marker at 0 has nothing before it, and marker - 1 would wrap round to npos.
    if (marker == std::string::npos || marker == 0)
        return {};
    const auto start = devpath.rfind('/', marker - 1);
    return start == std::string::npos ? devpath.substr(0, marker)
                                      : devpath.substr(start + 1, marker - start - 1);
}

std::string LastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// udevd rebroadcasts the kernel's events once it has processed them; without it (a bare VM, a
// container) the kernel's own events are the only ones.
const char* MonitorSource() {
    return access("/run/udev/control", F_OK) == 0 ? "udev" : "kernel";
}

} // namespace

UINT DeviceEventType(const char* action) {
    if (action == nullptr)
        return 0;
    if (std::strcmp(action, "add") == 0 || std::strcmp(action, "change") == 0)
        return DBT_DEVICEARRIVAL;
    if (std::strcmp(action, "remove") == 0)
        return DBT_DEVICEREMOVECOMPLETE;
    return 0;
}

QString FormatGuid(const NymFirmware::GUID& guid) {
    QString text = QStringLiteral("{%1-%2-%3-")
                       .arg(Hex(guid.Data1, 8), Hex(guid.Data2, 4), Hex(guid.Data3, 4));
    for (int i = 0; i < 8; ++i) {
        // The fourth group is the first two bytes of Data4; the other six follow this dash.
        if (i == 2)
            text += QLatin1Char('-');
        text += Hex(guid.Data4[i], 2);
    }
    return text + QLatin1Char('}');
}

QString MakeInterfacePath(const std::string& devpath, const NymFirmware::GUID& classGuid) {
    const std::string parent = ParentHidName(devpath);
    unsigned bus = 0, vendor = 0, product = 0, instance = 0;
    // Catches text after the instance: sscanf then returns 5 rather than 4, and the result falls
    // back to the devpath.
    char end = 0;
    // The instance counts HID devices added since boot and grows past four digits.
    if (std::sscanf(parent.c_str(), "%4x:%4x:%4x.%8x%c", &bus, &vendor, &product, &instance,
                    &end) != 4)
        return QString::fromStdString(devpath);
    return QStringLiteral("\\\\?\\HID#VID_%1&PID_%2#%3#%4")
        .arg(Hex(vendor, 4), Hex(product, 4), QString::fromStdString(LastComponent(devpath)),
             FormatGuid(classGuid));
}

// Members go in reverse order: the notifier stops before the monitor closes its descriptor, and
// the monitor goes before its context.
struct DeviceWatch::Monitor {
    UdevPtr context;
    MonitorPtr monitor;
    std::unique_ptr<QSocketNotifier> notifier;
};

DeviceWatch::DeviceWatch(const NymFirmware::GUID& classGuid, Handler handler)
    : m_classGuid(classGuid), m_handler(std::move(handler)),
      m_monitor(std::make_unique<Monitor>()) {
    m_monitor->context.reset(udev_new());
    if (!m_monitor->context)
        return;
    // Held locally until the filter and receiving both work, so a half-made monitor is released on
    // return.
    MonitorPtr monitor(udev_monitor_new_from_netlink(m_monitor->context.get(), MonitorSource()));
    if (!monitor ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "hidraw", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor.get()) < 0)
        return;
    m_monitor->monitor = std::move(monitor);
    m_monitor->notifier = std::make_unique<QSocketNotifier>(
        udev_monitor_get_fd(m_monitor->monitor.get()), QSocketNotifier::Read);
    connect(m_monitor->notifier.get(), &QSocketNotifier::activated, this,
            &DeviceWatch::OnMonitorReadable);
}

// Defined here because unique_ptr needs the complete Monitor to delete it.
DeviceWatch::~DeviceWatch() = default;

bool DeviceWatch::IsWatching() const {
    return m_monitor->notifier != nullptr;
}

void DeviceWatch::OnMonitorReadable() {
    // The monitor's socket does not block: drain everything that is queued.
    while (DevicePtr device{udev_monitor_receive_device(m_monitor->monitor.get())}) {
        const UINT eventType = DeviceEventType(udev_device_get_action(device.get()));
        const char* devpath = udev_device_get_devpath(device.get());
        if (eventType == 0 || !devpath)
            continue;
        DeviceBroadcastInterface record;
        record.deviceType = DBT_DEVTYP_DEVICEINTERFACE;
        record.classGuid = m_classGuid;
        record.name = MakeInterfacePath(devpath, m_classGuid);
        // The data is the address of the header part, which the receiver casts back before going
        // down to the full record. The record lives in this stack frame, so the handler must copy
        // what it wants to keep.
        const DeviceBroadcastHeader* header = &record;
        m_handler(eventType, reinterpret_cast<DWORD_PTR>(header));
    }
}
