/*
 * Bounds both waits by DeviceTimeout: one polls the transport until a device count matches, the
 * other launches the virtual cooler process and listens for its "started" line.
 */
#include "VmDevices.h"

#include <gtest/gtest.h>

#include <thread>

namespace vm {

bool WaitForDevices(NymFirmware::Quillon& transport, unsigned productId, unsigned usagePage,
                    int count) {
    const auto deadline = std::chrono::steady_clock::now() + DeviceTimeout;
    // The count must match exactly, so a surplus keeps polling too, and Initialize runs at least
    // once.
    while (transport.Initialize(VendorId, productId, usagePage) != count) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::unique_ptr<VirtualCoolerProcess> StartDevice(const std::vector<std::string>& args) {
    auto device = std::make_unique<VirtualCoolerProcess>(args);
    EXPECT_TRUE(device->Running());
    EXPECT_TRUE(device->WaitForLine("started", DeviceTimeout))
        << "the virtual device never started";
    return device;
}

} // namespace vm
