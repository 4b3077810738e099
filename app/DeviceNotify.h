// Arrivals and removals of HID devices, delivered to the dialog as device-change notifications:
// an event type and a record that carries a device type and, for device interfaces, a path that
// names vendor and product the way a Windows device-interface path does.
#pragma once

#include <WindowsTypes.h>
#include <quillon/Quillon.h>

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Event types.
inline constexpr UINT DBT_DEVNODES_CHANGED = 0x0007;
inline constexpr UINT DBT_DEVICEARRIVAL = 0x8000;
inline constexpr UINT DBT_DEVICEREMOVECOMPLETE = 0x8004;

// Device types.
inline constexpr std::uint32_t DBT_DEVTYP_OEM = 0;
inline constexpr std::uint32_t DBT_DEVTYP_VOLUME = 2;
inline constexpr std::uint32_t DBT_DEVTYP_PORT = 3;
inline constexpr std::uint32_t DBT_DEVTYP_DEVICEINTERFACE = 5;
inline constexpr std::uint32_t DBT_DEVTYP_HANDLE = 6;

// What every notification record starts with. A notification's data is the address of one.
struct DeviceBroadcastHeader {
    std::uint32_t deviceType = DBT_DEVTYP_OEM;
};

// A device interface that arrived or was removed (device type DBT_DEVTYP_DEVICEINTERFACE).
struct DeviceBroadcastInterface : DeviceBroadcastHeader {
    NymFirmware::GUID classGuid{};
    QString name;
};

// "{4D1E55B2-F16F-11CF-88CB-001111000030}" for the HID class.
QString FormatGuid(const NymFirmware::GUID& guid);

// The interface path of a hidraw node from its sysfs devpath, whose parent HID device is named
// bus:vendor:product.instance (a removal still carries that name):
// \\?\HID#VID_1044&PID_7A4D#hidraw3#{4D1E55B2-F16F-11CF-88CB-001111000030}.
// Without a parent HID device in the devpath the path is the devpath itself.
QString MakeInterfacePath(const std::string& devpath, const NymFirmware::GUID& classGuid);

// The notification for a udev action on a hidraw node: an arrival for "add", and for "change",
// which udev sends when it applies new rules to the node (its access may have changed); a removal
// for "remove"; 0 for the rest.
UINT DeviceEventType(const char* action);

// Watches the hidraw subsystem through a libudev monitor on the UI thread's event loop and hands
// each arrival and removal to the handler as (event type, address of a DeviceBroadcastInterface).
class DeviceWatch : public QObject {
public:
    using Handler = std::function<void(UINT eventType, DWORD_PTR data)>;

    DeviceWatch(const NymFirmware::GUID& classGuid, Handler handler);
    ~DeviceWatch() override;
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

    // False when the monitor could not be set up; no notification will then arrive.
    bool IsWatching() const;

private:
    struct Monitor;
    void OnMonitorReadable();

    NymFirmware::GUID m_classGuid;
    Handler m_handler;
    std::unique_ptr<Monitor> m_monitor;
};
