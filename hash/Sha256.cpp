// SHA-256 as FIPS 180-4 defines it.
#include <hash/Sha256.h>

#include <algorithm>
#include <bit>

namespace Hash {
namespace {

// Hashes a message fed in pieces of any size, and converts bytes to and from hex text. Update cuts
// the input into 64-byte blocks for Compress, which folds each into state_, and keeps an
// incomplete block in block_ until more bytes arrive. Finish sends its padding through the same
// Update, then reads the digest out of state_. An object therefore carries one message at a time,
// and its calls must not overlap.
constexpr std::uint32_t RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

} // namespace

void Sha256::Compress(const std::uint8_t* block) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
        // Words are read high byte first whatever the host's byte order: 61 62 63 80 becomes
        // 0x61626380.
        w[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
               std::uint32_t{block[4 * i + 2]} << 8 | std::uint32_t{block[4 * i + 3]};
    }
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 =
            std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 =
            std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // The rounds work on a copy because the old state_ is added back afterwards; these sums rely
    // on unsigned wrap-around at 32 bits.
    std::array<std::uint32_t, 8> v = state_;
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t s1 = std::rotr(v[4], 6) ^ std::rotr(v[4], 11) ^ std::rotr(v[4], 25);
        const std::uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
        const std::uint32_t t1 = v[7] + s1 + choice + RoundConstants[i] + w[i];
        const std::uint32_t s0 = std::rotr(v[0], 2) ^ std::rotr(v[0], 13) ^ std::rotr(v[0], 22);
        const std::uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
        // The right side is built whole from the old v before the assignment, so no element is
        // overwritten while still needed.
        v = {t1 + s0 + majority, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
    }
    for (std::size_t i = 0; i < 8; ++i) {
        state_[i] += v[i];
    }
}

void Sha256::Update(std::span<const std::uint8_t> bytes) {
    totalBytes_ += bytes.size();
    while (!bytes.empty()) {
        // Whole blocks skip the copy only while block_ is empty; otherwise the held bytes, which
        // come earlier in the message, would be hashed late.
        if (blockUsed_ == 0 && bytes.size() >= block_.size()) {
            Compress(bytes.data());
            bytes = bytes.subspan(block_.size());
            continue;
        }
        // With 36 bytes held and 100 arriving, 28 fill the block, 64 are then compressed in place
        // and 8 stay held.
        const std::size_t take = std::min(block_.size() - blockUsed_, bytes.size());
        std::copy_n(bytes.begin(), take, block_.begin() + static_cast<std::ptrdiff_t>(blockUsed_));
        blockUsed_ += take;
        bytes = bytes.subspan(take);
        if (blockUsed_ == block_.size()) {
            Compress(block_.data());
            blockUsed_ = 0;
        }
    }
}

Sha256::Digest Sha256::Finish() {
    // Taken before padding, since Update counts the padding bytes too.
    const std::uint64_t bits = totalBytes_ * 8;
    const std::uint8_t one[1] = {0x80};
    Update(one);
    const std::uint8_t zero[1] = {0};
    // Stops with 8 bytes free for the length. A 3-byte message gets 52 zeros; with 60 bytes held,
    // the zeros complete that block and run on to 56 in the next.
    while (blockUsed_ != 56) {
        Update(zero);
    }
    std::uint8_t length[8];
    for (int i = 0; i < 8; ++i) {
        length[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    }
    // These 8 bytes fill the block, so Update compresses it and state_ is final before it is read
    // below.
    Update(length);
    Digest digest;
    for (std::size_t i = 0; i < 8; ++i) {
        for (std::size_t b = 0; b < 4; ++b) {
            digest[4 * i + b] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * b));
        }
    }
    *this = Sha256();
    return digest;
}

std::string ToHex(std::span<const std::uint8_t> bytes) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        text.push_back(Digits[byte >> 4]);
        text.push_back(Digits[byte & 0x0F]);
    }
    return text;
}

std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
    Sha256 hash;
    hash.Update(bytes);
    return ToHex(hash.Finish());
}

int HexDigit(char digit) {
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    if (digit >= 'a' && digit <= 'f') {
        return digit - 'a' + 10;
    }
    if (digit >= 'A' && digit <= 'F') {
        return digit - 'A' + 10;
    }
    return -1;
}

// Empty text gives an empty vector, not nullopt, so callers can tell it from malformed text.
std::optional<std::vector<std::uint8_t>> FromHex(std::string_view text) {
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(text.size() / 2);
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        const int high = HexDigit(text[2 * at]);
        const int low = HexDigit(text[2 * at + 1]);
        // Checked before combining, because a -1 would otherwise turn into plausible byte values;
        // "3A" gives 3 and 10, hence 58.
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes[at] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return bytes;
}

} // namespace Hash
