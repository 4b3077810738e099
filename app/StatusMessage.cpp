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

// The largest pixel size up to `cell` whose cell height fits `cell` (1 when none does). Each
// size measured is a font engine of its own, made at the start-up; the cell height grows with
// the size, so the search starts from a guess and walks from it to the answer, which is usually
// the guess itself (a face's cell is some 1.1 to 1.2 times its size: 23 px for the banner's 26 px
// cell, measured with 24 px, where stepping down from 26 px measured 26, 25, 24 and 23).
static int LargestSizeWithin(QFont& font, int cell) {
    const auto fitsAt = [&font, cell](int size) {
        font.setPixelSize(size);
        return CellHeight(font) <= cell;
    };
    int size = std::clamp((cell * 8 + 4) / 9, 1, cell);
    if (fitsAt(size)) {
        while (size < cell && fitsAt(size + 1))
            ++size;
        return size;
    }
    while (size > 1 && !fitsAt(--size)) {
    }
    return size;
}

QFont CreateFontIndirect(const LogFont& logFont) {
    QFont font(QString::fromUtf16(logFont.lfFaceName));
    font.setWeight(static_cast<QFont::Weight>(logFont.lfWeight ? logFont.lfWeight : FW_NORMAL));
    font.setItalic(logFont.lfItalic != 0);
    font.setUnderline(logFont.lfUnderline != 0);
    font.setStrikeOut(logFont.lfStrikeOut != 0);
    font.setPixelSize(LargestSizeWithin(font, std::max(1, logFont.lfHeight)));
    return font;
}
