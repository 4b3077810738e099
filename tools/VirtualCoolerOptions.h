// The command line of orvik-virtual-cooler.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace OrvikTools {

struct VirtualCoolerOptions {
    std::uint8_t major = 1;
    std::uint8_t minor = 5;
    std::uint64_t freeSpace = 1ULL << 30;
    std::uint16_t productId = 0x7A4D;
    std::optional<std::uint16_t> vendorId; // another vendor's device; nothing: the cooler's
    std::uint16_t usagePage = 0;
    std::string output = "received.pkg";
    bool silent = false;
    int vanishAfter = 0; // 0: never
    bool exitAfterUpload = false;
    // How long after an upload ends the device resets: it is destroyed and created again with
    // its port and serial, having installed a whole upload; none: it never resets.
    std::optional<std::chrono::milliseconds> resetAfter;
    // The version a whole upload installs at the reset, unless the install fails.
    std::uint8_t installMajor = 1;
    std::uint8_t installMinor = 6;
    bool installFails = false;
    bool paged = false; // a device for the transport's paged commands instead of the cooler
    std::string replay; // a recording whose cooler this one is (docs/recording.md); empty: none
    // What the kernel names the device by: its physical path (where a USB device's port would
    // be) and its unique string (a USB device's serial number); none when empty.
    std::string port = "orvik-virtual-cooler";
    std::string serial;
    bool help = false;
};

// Parses the arguments after the program name. Nothing, with `error` set, when they are wrong.
std::optional<VirtualCoolerOptions> ParseVirtualCoolerOptions(const std::vector<std::string>& args,
                                                              std::string& error);
std::string VirtualCoolerUsage();

} // namespace OrvikTools
