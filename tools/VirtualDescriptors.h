// The report descriptors the virtual devices present to the kernel.
#pragma once

#include <cstdint>
#include <vector>

namespace OrvikTools {

inline constexpr std::uint8_t CoolerReportId = 0x99;
// Report payloads, without the report-ID byte.
inline constexpr std::uint16_t CoolerReportPayload = 255;
inline constexpr std::uint16_t CoolerFeaturePayload = 8;
inline constexpr std::uint16_t PagePayload = 64;
inline constexpr std::uint16_t PageFeaturePayload = 8;

// The cooler: one vendor-defined application collection on `usagePage`, report ID 0x99 for a
// 255-byte input, a 255-byte output and an 8-byte feature report.
std::vector<std::uint8_t> CoolerDescriptor(std::uint16_t usagePage);

// A device for the transport's paged commands: no report IDs, 64-byte input and output pages and
// an 8-byte feature report.
std::vector<std::uint8_t> PagedDescriptor(std::uint16_t usagePage);

} // namespace OrvikTools
