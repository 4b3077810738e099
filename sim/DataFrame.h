// A data frame of the upload as the simulation knows it: its own copy of the protocol's bytes, as
// in SimCooler.cpp, so that a recorder that misreads them does not pass by agreeing with itself.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace OrvikSim {

inline constexpr std::uint8_t DataReportId = 0x99;
inline constexpr std::uint8_t DataCommand = 0xF2;
inline constexpr std::size_t DataHeader = 3;

// The bytes a data frame carries; empty for any other report.
inline std::span<const std::uint8_t> DataPayload(const std::vector<std::uint8_t>& report) {
    if (report.size() <= DataHeader || report[0] != DataReportId || report[1] != DataCommand) {
        return {};
    }
    const std::size_t count = std::min<std::size_t>(report[2], report.size() - DataHeader);
    return std::span(report).subspan(DataHeader, count);
}

} // namespace OrvikSim
