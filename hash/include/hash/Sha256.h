// SHA-256, for the recording's digest of the data frames and for the simulated and virtual
// coolers, which name a stored package by its digest, without a crypto library. The tests hold
// it to the standard's vectors and to coreutils' sha256sum.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Hash {

class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    void Update(std::span<const std::uint8_t> bytes);
    // Pads and finishes; the object starts over afterwards.
    Digest Finish();

private:
    void Compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::array<std::uint8_t, 64> block_{};
    std::size_t blockUsed_ = 0;
    std::uint64_t totalBytes_ = 0;
};

// Lower-case hex of `bytes`, and the digest of `bytes` so written.
std::string ToHex(std::span<const std::uint8_t> bytes);
std::string Sha256Hex(std::span<const std::uint8_t> bytes);
// The value of a hex digit, either case; -1 for any other character.
int HexDigit(char digit);
// The bytes `text` spells in hex, either case; nothing for an odd length or any other character.
std::optional<std::vector<std::uint8_t>> FromHex(std::string_view text);

} // namespace Hash
