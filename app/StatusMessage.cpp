/*
 * Leads from a text to the QFont it is drawn in: the text gets the banner's fixed style, the style
 * becomes a LogFont sized for a screen, and that becomes a QFont.
 */
#include "StatusMessage.h"

#include <dialog/WindowFacts.h>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

StatusMessage MakeStatusMessage(const QString& text) {
    return StatusMessage{QString::fromUtf8(Dialog::kBannerFace), Dialog::kBannerPointSize,
                         Dialog::kBannerBold ? std::uint8_t{1} : std::uint8_t{0}, 0, text};
}

LogFont MakeLogFont(const StatusMessage& msg, int dpiY) {
    LogFont logFont;
    // At most 31 of the 32 units are copied, so the zero-filled array keeps its terminator.
    const auto length = std::min<qsizetype>(msg.faceName.size(), LF_FACESIZE - 1);
    std::copy_n(msg.faceName.utf16(), length, logFont.lfFaceName);
    // 20 points at 96 dpi give 96 * 20 / 72 = 26 pixels, rounded down.
    logFont.lfHeight = dpiY * msg.pointSize / 72;
    logFont.lfWeight = msg.bold ? FW_BOLD : FW_NORMAL;
    if (msg.italic)
        logFont.lfItalic = 0xFF;
    return logFont;
}

LogFont MakeLogFont(const StatusMessage& msg) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int dpiY = screen ? static_cast<int>(screen->logicalDotsPerInchY()) : 96;
    return MakeLogFont(msg, dpiY);
}

static int CellHeight(const QFont& font) {
    const QFontMetrics metrics(font);
    return metrics.ascent() + metrics.descent();
}

QFont CreateFontIndirect(const LogFont& logFont) {
    QFont font(QString::fromUtf16(logFont.lfFaceName));
    font.setWeight(static_cast<QFont::Weight>(logFont.lfWeight ? logFont.lfWeight : FW_NORMAL));
    font.setItalic(logFont.lfItalic != 0);
    font.setUnderline(logFont.lfUnderline != 0);
    font.setStrikeOut(logFont.lfStrikeOut != 0);
    const int cell = std::max(1, logFont.lfHeight);
    int size = cell;
    font.setPixelSize(size);
    // Starts with the pixel size equal to the cell height and shrinks it until ascent plus descent
    // fits, stopping at 1.
    while (size > 1 && CellHeight(font) > cell)
        font.setPixelSize(--size);
    return font;
}
