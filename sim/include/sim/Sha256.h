// SHA-256 of a byte sequence, so the simulated cooler, the virtual cooler and their tests can name
// a package by its digest without a crypto library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace OrvikSim {

class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();
    void Update(std::span<const std::uint8_t> bytes);
    // Pads and finishes; the object must not be updated afterwards.
    Digest Finish();

private:
    void Compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> block_{};
    std::size_t blockUsed_ = 0;
    std::uint64_t totalBytes_ = 0;
};

// Lower-case hex digest of `bytes`.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);
std::string ToHex(std::span<const std::uint8_t> bytes);

} // namespace OrvikSim
