// Virtual devices for the VM checks, and waiting for the kernel to show them.
#pragma once

#include "VirtualCoolerProcess.h"

#include <quillon/Quillon.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vm {

inline constexpr unsigned VendorId = 0x1044;
inline constexpr unsigned CoolerProduct = 0x7A4D;
inline constexpr unsigned SecondCoolerProduct = 0x7A52;
inline constexpr unsigned PagedProduct = 0x7A60;
inline constexpr unsigned OtherProduct = 0x7A99;
inline constexpr unsigned OtherUsagePage = 0xFF00;
// The time a new uhid device needs to show up as a hidraw node; generous for an emulated CPU.
inline constexpr std::chrono::seconds DeviceTimeout{10};

// Waits until Initialize finds `count` devices; the transport object is left holding them.
bool WaitForDevices(NymFirmware::Quillon& transport, unsigned productId, unsigned usagePage,
                    int count);

// Starts orvik-virtual-cooler with `args` and waits until the kernel has started the device.
std::unique_ptr<VirtualCoolerProcess> StartDevice(const std::vector<std::string>& args);

} // namespace vm
