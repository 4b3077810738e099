// The status message the banner shows, and the font description made from it.
#pragma once

#include <QFont>
#include <QString>

#include <cstdint>

struct StatusMessage {
    QString faceName;
    int pointSize = 0; // typographic points
    std::uint8_t bold = 0;
    std::uint8_t italic = 0;
    QString text;
};

// Every status message of the program: in the banner's font (Arial, 20 points, bold), not italic.
StatusMessage MakeStatusMessage(const QString& text);

inline constexpr int FW_NORMAL = 400;
inline constexpr int FW_BOLD = 700;
inline constexpr int LF_FACESIZE = 32;

// A font description in the terms of the Windows font mapper. A positive height is the
// character cell height (ascent + descent) in pixels.
struct LogFont {
    int lfHeight = 0;
    int lfWidth = 0;
    int lfEscapement = 0;
    int lfOrientation = 0;
    int lfWeight = 0;
    std::uint8_t lfItalic = 0;
    std::uint8_t lfUnderline = 0;
    std::uint8_t lfStrikeOut = 0;
    std::uint8_t lfCharSet = 0;
    std::uint8_t lfOutPrecision = 0;
    std::uint8_t lfClipPrecision = 0;
    std::uint8_t lfQuality = 0;
    std::uint8_t lfPitchAndFamily = 0;
    char16_t lfFaceName[LF_FACESIZE] = {};
};

// `dpiY` is the screen's logical dots per inch, vertically.
LogFont MakeLogFont(const StatusMessage& msg, int dpiY);
// MakeLogFont with the primary screen's logical DPI.
LogFont MakeLogFont(const StatusMessage& msg);

// The font the mapper would pick for a positive (cell) height: the largest pixel size whose
// ascent + descent fits it.
QFont CreateFontIndirect(const LogFont& logFont);
