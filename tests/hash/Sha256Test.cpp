// The project's SHA-256 (hash/), which the recorder and the simulated coolers share: the
// standard's test vectors, whole and fed in pieces of odd sizes that cross the 64-byte blocks, a
// digest after a digest, and coreutils' sha256sum at every length over three blocks.
#include <hash/Sha256.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> Repeated(const std::string& text, std::size_t times) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        bytes.insert(bytes.end(), text.begin(), text.end());
    }
    return bytes;
}

std::string Hex(const Hash::Sha256::Digest& digest) {
    return Hash::ToHex(digest);
}

// `bytes` handed over in pieces whose sizes cycle through `pieces`.
Hash::Sha256::Digest InPieces(std::span<const std::uint8_t> bytes,
                              std::span<const std::size_t> pieces) {
    Hash::Sha256 hash;
    std::size_t next = 0;
    for (std::size_t at = 0; at < bytes.size(); next = (next + 1) % pieces.size()) {
        const std::size_t size = std::min(pieces[next], bytes.size() - at);
        hash.Update(bytes.subspan(at, size));
        at += size;
    }
    return hash.Finish();
}

struct Vector {
    const char* name;
    std::string text;
    std::size_t times;
    const char* digest;
};

const Vector kVectors[] = {
    {"Empty", "", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"Abc", "abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"Message448Bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"MillionA", "a", 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    // 55, 56 and 64 bytes: the lengths where the padding needs one block or two.
    {"A55", "a", 55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {"A56", "a", 56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
    {"A64", "a", 64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
};

class Sha256Test : public ::testing::TestWithParam<Vector> {};

TEST_P(Sha256Test, GivesTheStandardDigestWholeAndInPiecesOfOddSizes) {
    const Vector& vector = GetParam();
    const std::vector<std::uint8_t> bytes = Repeated(vector.text, vector.times);
    const std::size_t whole[] = {bytes.size() + 1};
    EXPECT_EQ(Hex(InPieces(bytes, whole)), vector.digest) << "in one piece";
    // Sizes that end pieces inside a block, on its last byte and just past it.
    const std::size_t odd[] = {1, 3, 7, 13, 63, 65, 127, 5};
    EXPECT_EQ(Hex(InPieces(bytes, odd)), vector.digest) << "in odd pieces";
    const std::size_t single[] = {1};
    if (bytes.size() <= 1000) {
        EXPECT_EQ(Hex(InPieces(bytes, single)), vector.digest) << "a byte at a time";
    }
}

INSTANTIATE_TEST_SUITE_P(Vectors, Sha256Test, ::testing::ValuesIn(kVectors),
                         [](const auto& param) { return std::string(param.param.name); });

// The recorder takes one digest per run of data frames with the same object.
TEST(Sha256, StartsOverAfterEachDigest) {
    Hash::Sha256 hash;
    const std::vector<std::uint8_t> first = Repeated("a", 100);
    hash.Update(first);
    hash.Finish();
    const std::vector<std::uint8_t> abc = Repeated("abc", 1);
    hash.Update(abc);
    EXPECT_EQ(Hex(hash.Finish()), kVectors[1].digest);
    EXPECT_EQ(Hex(hash.Finish()), kVectors[0].digest);
}

#ifndef _WIN32
// What coreutils' sha256sum says of `bytes`: a digest that owes nothing to this project's.
std::string Sha256sumOf(const std::vector<std::uint8_t>& bytes) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("orvik-sha256-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
         std::to_string(bytes.size()));
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    std::string digest;
    if (FILE* pipe = popen(("sha256sum '" + file.string() + "'").c_str(), "r")) {
        char text[65] = {};
        if (std::fread(text, 1, 64, pipe) == 64) {
            digest = text;
        }
        pclose(pipe);
    }
    std::filesystem::remove(file);
    return digest;
}

// Every length over three blocks, whole and in pieces that start and end inside blocks, against
// coreutils' sha256sum. Unlike the repeated letters above, the bytes differ, so a piece hashed out
// of its place shows.
TEST(Sha256, AgreesWithSha256sumAtEveryLengthOverThreeBlocks) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t length = 0; length <= 192; ++length) {
        const std::string wanted = Sha256sumOf(bytes);
        ASSERT_EQ(wanted.size(), 64u) << "sha256sum gave no digest for " << length << " bytes";
        const std::size_t whole[] = {length + 1};
        EXPECT_EQ(Hex(InPieces(bytes, whole)), wanted) << length << " bytes in one piece";
        const std::size_t pieces[] = {length % 7 + 1, 67};
        EXPECT_EQ(Hex(InPieces(bytes, pieces)), wanted) << length << " bytes in pieces";
        EXPECT_EQ(Hash::Sha256Hex(bytes), wanted) << length << " bytes, as hex";
        bytes.push_back(static_cast<std::uint8_t>(length * 37 + 11));
    }
}
#endif

// Hex, which the recordings write reports in, read back; what is not hex reads as nothing.
TEST(Hex, ReadsBackWhatItWritesInEitherCaseAndRefusesTheRest) {
    const std::vector<std::uint8_t> bytes{0x00, 0x99, 0xA5, 0xFF};
    EXPECT_EQ(Hash::FromHex(Hash::ToHex(bytes)), bytes);
    EXPECT_EQ(Hash::FromHex("0099A5ff"), bytes);
    EXPECT_EQ(Hash::FromHex(""), std::vector<std::uint8_t>{});
    for (const char* refused : {"0", "0g", "0x12", " 12", "12 "}) {
        EXPECT_EQ(Hash::FromHex(refused), std::nullopt) << refused;
    }
}

} // namespace
