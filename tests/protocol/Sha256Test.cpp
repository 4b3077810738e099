// The simulation's SHA-256: the standard's test vectors, and a digest taken piece by piece.
#include <sim/Sha256.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

// Turns text into byte vectors, hashes them and compares the digests as hex text. Sha256Hex is
// first checked against fixed digests. The piecewise test then takes it as the reference for what
// Update and Finish give.
std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// The message is `input` written `repeat` times, so the million-byte vector needs no long literal.
struct DigestCase {
    std::string input;
    std::size_t repeat;
    const char* digest;
};

TEST(Sha256, MatchesTheStandardTestVectors) {
    const DigestCase cases[] = {
        {"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"a", 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // 55, 56 and 64 bytes: the lengths where the padding needs one or two blocks.
        {"a", 55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {"a", 56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {"a", 64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    };
    for (const DigestCase& c : cases) {
        std::string input;
        for (std::size_t i = 0; i < c.repeat; ++i) {
            input += c.input;
        }
        EXPECT_EQ(OrvikSim::Sha256Hex(Bytes(input)), c.digest)
            << c.repeat << " x \"" << c.input << "\"";
    }
}

TEST(Sha256, PiecewiseUpdatesEqualOneUpdate) {
    const std::vector<std::uint8_t> data = Bytes(std::string(1000, 'x') + "tail");
    OrvikSim::Sha256 hash;
    // 1004 bytes in steps of 37 make 27 full pieces and a last one of 5; as 37 does not divide 64,
    // pieces straddle the hash's 64-byte blocks.
    for (std::size_t at = 0; at < data.size(); at += 37) {
        // subspan must not reach past the end, hence the smaller of the two lengths.
        hash.Update(std::span(data).subspan(at, std::min<std::size_t>(37, data.size() - at)));
    }
    EXPECT_EQ(OrvikSim::ToHex(hash.Finish()), OrvikSim::Sha256Hex(data));
}

} // namespace
