// UTF-8 and UTF-16 by hand rather than through MultiByteToWideChar: what that function makes of an
// ill-formed sequence differs between Windows and Wine (Wine drops the character after a cut-short
// one), and the program's texts must come out alike on both.
#include <flow/HostWideText.h>

#include <cstddef>

namespace Host {
namespace {

constexpr char32_t Replacement = 0xFFFD;

bool IsContinuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return byte >= low && byte <= high;
}

// The character that starts at `at`, which moves past it; U+FFFD for a byte that starts none or
// for the longest start of a character that the text does not complete, which it moves past.
char32_t DecodeUtf8(std::string_view text, std::size_t& at) {
    const unsigned char lead = static_cast<unsigned char>(text[at++]);
    if (lead < 0x80) {
        return lead;
    }
    // The lead byte says how many bytes follow and the range of the first of them, which rules
    // out overlong forms, surrogates and values above U+10FFFF.
    std::size_t following = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        following = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        following = 2;
        value = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        following = 3;
        value = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return Replacement;
    }
    for (std::size_t i = 0; i < following; ++i, low = 0x80, high = 0xBF) {
        if (at == text.size() || !IsContinuation(static_cast<unsigned char>(text[at]), low, high)) {
            return Replacement;
        }
        value = value << 6 | (static_cast<unsigned char>(text[at++]) & 0x3F);
    }
    return value;
}

void AppendUtf16(std::wstring& text, char32_t c) {
    if (c < 0x10000) {
        text += static_cast<wchar_t>(c);
        return;
    }
    c -= 0x10000;
    text += static_cast<wchar_t>(0xD800 + (c >> 10));
    text += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
}

bool IsHighSurrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The character that starts at `at`, which moves past it; U+FFFD for a lone surrogate.
char32_t DecodeUtf16(std::wstring_view text, std::size_t& at) {
    const char32_t unit = static_cast<char16_t>(text[at++]);
    if (IsHighSurrogate(unit) && at < text.size() &&
        IsLowSurrogate(static_cast<char16_t>(text[at]))) {
        const char32_t low = static_cast<char16_t>(text[at++]);
        return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    return IsHighSurrogate(unit) || IsLowSurrogate(unit) ? Replacement : unit;
}

void AppendUtf8(std::string& text, char32_t c) {
    const auto byte = [&text](char32_t value) { text += static_cast<char>(value); };
    if (c < 0x80) {
        byte(c);
    } else if (c < 0x800) {
        byte(0xC0 | c >> 6);
        byte(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        byte(0xE0 | c >> 12);
        byte(0x80 | (c >> 6 & 0x3F));
        byte(0x80 | (c & 0x3F));
    } else {
        byte(0xF0 | c >> 18);
        byte(0x80 | (c >> 12 & 0x3F));
        byte(0x80 | (c >> 6 & 0x3F));
        byte(0x80 | (c & 0x3F));
    }
}

} // namespace

std::wstring Utf16FromUtf8(std::string_view utf8) {
    std::wstring utf16;
    utf16.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        AppendUtf16(utf16, DecodeUtf8(utf8, at));
    }
    return utf16;
}

std::string Utf8FromUtf16(std::wstring_view utf16) {
    std::string utf8;
    utf8.reserve(utf16.size());
    for (std::size_t at = 0; at < utf16.size();) {
        AppendUtf8(utf8, DecodeUtf16(utf16, at));
    }
    return utf8;
}

} // namespace Host
