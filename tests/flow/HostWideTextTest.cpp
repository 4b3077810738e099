// The host's conversions between the program's UTF-8 and the Windows API's UTF-16, both ways,
// and what an ill-formed input gives (Windows only).
#include <flow/HostWideText.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

struct WellFormed {
    const char* name;
    std::string utf8;
    std::wstring utf16;
};

const WellFormed kWellFormed[] = {
    {"Empty", "", L""},
    {"Ascii", "orvikflash --record cooler.jsonl", L"orvikflash --record cooler.jsonl"},
    {"Cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
     L"\u041F\u0440\u0438\u0432\u0435\u0442"},
    {"Cjk", "\xE5\x9B\xBA\xE4\xBB\xB6.pkg", L"\u56FA\u4EF6.pkg"},
    // U+1F600 lies outside the Basic Multilingual Plane: four bytes, a surrogate pair.
    {"OutsideTheBmp", "a\xF0\x9F\x98\x80z", L"a\xD83D\xDE00z"},
    // U+10FFFF, the last character there is.
    {"LastCharacter", "\xF4\x8F\xBF\xBF", L"\xDBFF\xDFFF"},
    {"EmbeddedNul", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
};

class WellFormedTextTest : public ::testing::TestWithParam<WellFormed> {};

TEST_P(WellFormedTextTest, ConvertsEitherWay) {
    const WellFormed& text = GetParam();
    EXPECT_EQ(Host::Utf16FromUtf8(text.utf8), text.utf16);
    EXPECT_EQ(Host::Utf8FromUtf16(text.utf16), text.utf8);
}

INSTANTIATE_TEST_SUITE_P(Texts, WellFormedTextTest, ::testing::ValuesIn(kWellFormed),
                         [](const auto& param) { return std::string(param.param.name); });

// U+FFFD in either form.
const std::string kReplacementUtf8 = "\xEF\xBF\xBD";
constexpr wchar_t kReplacementUtf16 = L'\xFFFD';

struct IllFormedUtf16 {
    const char* name;
    std::wstring utf16;
    std::string utf8;
};

const IllFormedUtf16 kIllFormedUtf16[] = {
    {"LoneHighSurrogate", L"a\xD83Dz", "a" + kReplacementUtf8 + "z"},
    {"LoneLowSurrogate", L"a\xDE00z", "a" + kReplacementUtf8 + "z"},
    {"HighSurrogateAtTheEnd", L"ab\xD83D", "ab" + kReplacementUtf8},
    {"SwappedPair", L"\xDE00\xD83D", kReplacementUtf8 + kReplacementUtf8},
};

class IllFormedUtf16Test : public ::testing::TestWithParam<IllFormedUtf16> {};

TEST_P(IllFormedUtf16Test, ALoneSurrogateBecomesTheReplacementCharacter) {
    EXPECT_EQ(Host::Utf8FromUtf16(GetParam().utf16), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(Texts, IllFormedUtf16Test, ::testing::ValuesIn(kIllFormedUtf16),
                         [](const auto& param) { return std::string(param.param.name); });

struct IllFormedUtf8 {
    const char* name;
    std::string utf8;
    std::wstring utf16;
};

// U+FFFD repeated.
std::wstring Replacements(std::size_t count) {
    return std::wstring(count, kReplacementUtf16);
}

// One U+FFFD for each byte that starts no character and for each longest start of a character
// that is not completed, as Unicode recommends.
const IllFormedUtf8 kIllFormedUtf8[] = {
    {"ByteThatStartsNoCharacter", "a\xFFz", L"a" + Replacements(1) + L"z"},
    {"StrayContinuationByte", "a\x80z", L"a" + Replacements(1) + L"z"},
    {"CutShortAtTheEnd", "ab\xF0\x9F\x98", L"ab" + Replacements(1)},
    {"CutShortBeforeAnotherCharacter", "\xE5z\xE5\x9Bz",
     Replacements(1) + L"z" + Replacements(1) + L"z"},
    {"OverlongTwoBytes", "<\xC0\xAF>", L"<" + Replacements(2) + L">"},
    {"OverlongThreeBytes", "<\xE0\x80\xAF>", L"<" + Replacements(3) + L">"},
    {"EncodedHighSurrogate", "<\xED\xA0\x80>", L"<" + Replacements(3) + L">"},
    {"EncodedLowSurrogate", "<\xED\xBF\xBF>", L"<" + Replacements(3) + L">"},
    {"AboveTheLastCharacter", "<\xF4\x90\x80\x80>", L"<" + Replacements(4) + L">"},
};

class IllFormedUtf8Test : public ::testing::TestWithParam<IllFormedUtf8> {};

TEST_P(IllFormedUtf8Test, AnIllFormedSequenceBecomesTheReplacementCharacter) {
    EXPECT_EQ(Host::Utf16FromUtf8(GetParam().utf8), GetParam().utf16);
}

INSTANTIATE_TEST_SUITE_P(Texts, IllFormedUtf8Test, ::testing::ValuesIn(kIllFormedUtf8),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
