// The device side of the transport's paged commands: a byte-addressed memory that the 0xDB, 0xD4,
// 0xDA and 0xD5 feature reports and the 64-byte page reports read and write.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace OrvikTools {

class PageMemory {
public:
    static constexpr std::size_t PageSize = 64;

    // A feature report as the host set it, report-ID byte first. Returns the page to send as an
    // input report when the command asks for one.
    std::optional<std::vector<std::uint8_t>> SetFeature(std::span<const std::uint8_t> report);
    // A page report as the host wrote it: 64 data bytes, possibly after a 0x00 report-ID byte.
    void WritePage(std::span<const std::uint8_t> report);

    // What the memory holds at `address`; never-written bytes read as the low byte of their
    // address, so a read shows where it came from.
    std::vector<std::uint8_t> Read(std::uint32_t address, std::size_t length) const;
    // The address the last page report went to.
    std::optional<std::uint32_t> LastWriteAddress() const { return lastWrite_; }
    std::vector<std::string> Violations() const { return violations_; }

private:
    std::optional<std::uint32_t> writeCursor_;
    std::optional<std::uint32_t> lastWrite_;
    std::map<std::uint32_t, std::uint8_t> bytes_;
    std::vector<std::string> violations_;
};

} // namespace OrvikTools
