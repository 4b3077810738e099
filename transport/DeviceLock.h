// One holder at a time for a device among the programs that open it through this library, as
// Linux's backend has with its flock on the hidraw node. Windows opens a HID interface for any
// number of holders, so two programs' reports would interleave on the device.
#pragma once

#include <windows.h>

#include <string>

namespace NymFirmware::Platform {

// The lock of one interface path, held from a successful Acquire until this object goes. The hold
// is the existence of a named kernel object of the whole system, which this object alone keeps
// open; the system closes it as well when the holding process ends in any way, so a holder that
// crashed leaves no lock behind.
class DeviceLock {
public:
    DeviceLock() = default;
    ~DeviceLock();
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

    // Takes the lock of `path`, or fails at once: ERROR_SUCCESS when this object holds it,
    // ERROR_SHARING_VIOLATION when another holder of this user, in this process or another, has
    // it, ERROR_LOCK_VIOLATION when a program of another user has it (its object is not this
    // user's to open, so the lock stays taken until that program lets go), or the platform's
    // code of why the lock could not be made.
    DWORD Acquire(const std::wstring& path);

private:
    void Release();

    HANDLE object_ = nullptr;
};

} // namespace NymFirmware::Platform
