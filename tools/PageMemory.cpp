#include "PageMemory.h"

namespace OrvikTools {

namespace {

constexpr std::uint8_t WriteAddress = 0xDB;
constexpr std::uint8_t ReadPage = 0xD4;
constexpr std::uint8_t ReadPageAlternate = 0xDA;
constexpr std::uint8_t Block = 0xD5;
constexpr std::size_t CommandLength = 9;

// The address is 24 bits, high byte first: bytes 00 01 40 at offsets 3 to 5 give 0x000140. The
// caller has to make sure the report has at least six bytes.
std::uint32_t AddressIn(std::span<const std::uint8_t> report) {
    return (std::uint32_t{report[3]} << 16) | (std::uint32_t{report[4]} << 8) | report[5];
}

} // namespace

std::optional<std::vector<std::uint8_t>>
PageMemory::SetFeature(std::span<const std::uint8_t> report) {
    if (report.size() < CommandLength) {
        violations_.push_back("feature report of " + std::to_string(report.size()) + " bytes");
        return std::nullopt;
    }
    const std::uint8_t command = report[1];
    const std::uint8_t step = report[2];
    // An address to write the next page to, given alone or as a block's start.
    if ((command == WriteAddress && step == 0x01) || (command == Block && step == 0x00)) {
        writeCursor_ = AddressIn(report);
    } else if ((command == ReadPage || command == ReadPageAlternate) && step == 0x01) {
        return Read(AddressIn(report), PageSize);
    } else if (command == Block && step == 0x01) {
        writeCursor_.reset();
    } else {
        violations_.push_back("unknown feature command " + std::to_string(command) + "/" +
                              std::to_string(step));
    }
    return std::nullopt;
}

void PageMemory::WritePage(std::span<const std::uint8_t> report) {
    // Only a 65-byte report loses its first byte; in a 64-byte one a leading 0x00 is page data.
    if (report.size() == PageSize + 1 && report[0] == 0x00) {
        report = report.subspan(1);
    }
    if (report.size() != PageSize) {
        violations_.push_back("page report of " + std::to_string(report.size()) + " bytes");
        return;
    }
    if (!writeCursor_) {
        violations_.push_back("page report without an address");
        return;
    }
    for (std::size_t i = 0; i < PageSize; ++i) {
        bytes_[*writeCursor_ + static_cast<std::uint32_t>(i)] = report[i];
    }
    // Taken before the cursor advances: a page at 0x000140 leaves 0x000140 here and the cursor at
    // 0x000180.
    lastWrite_ = *writeCursor_;
    *writeCursor_ += PageSize;
}

std::vector<std::uint8_t> PageMemory::Read(std::uint32_t address, std::size_t length) const {
    std::vector<std::uint8_t> out(length);
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(i);
        const auto stored = bytes_.find(at);
        out[i] = stored != bytes_.end() ? stored->second : static_cast<std::uint8_t>(at & 0xFF);
    }
    return out;
}

} // namespace OrvikTools
