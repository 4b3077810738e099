// SHA-256 for the recording's digest of the data frames. The simulation has its own; the replay
// checks a recording's digest with that one, so a wrong digest here does not go unnoticed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace Flow {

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

} // namespace Flow
