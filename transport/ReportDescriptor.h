// Reads a HID report descriptor the way the Windows HID parser summarises a device's top-level
// collection, so the transport matches devices and sizes reports alike on every platform.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace NymFirmware::Platform {

// Byte lengths count the report-ID byte, also for devices without report IDs, and are 0 when
// the collection has no report of that kind.
struct DescriptorCaps {
    std::uint16_t UsagePage;
    std::uint16_t InputReportByteLength;
    std::uint16_t OutputReportByteLength;
    std::uint16_t FeatureReportByteLength;
    // Whether the device numbers its reports. Without numbers hidraw hands over reports without
    // the leading report-ID byte that the platform's callers expect.
    bool UsesReportIds = false;

    bool operator==(const DescriptorCaps&) const = default;
};

// The caps of the first top-level application collection whose usage page is `usagePage`, or of
// the first one when none has it or no page is asked for; nothing when the descriptor is
// malformed or has no such collection. UsesReportIds speaks for the whole descriptor. Reads
// nothing outside `descriptor`.
std::optional<DescriptorCaps>
ParseReportDescriptor(std::span<const std::uint8_t> descriptor,
                      std::optional<std::uint32_t> usagePage = std::nullopt);

} // namespace NymFirmware::Platform
