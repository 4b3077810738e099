/*
 * Maps resource IDs to image paths in one shared table, reads the image from its path on each
 * load, and separately turns one colour of a bitmap transparent.
 */
#include "UiResources.h"

#include <QHash>

namespace {

// Built on first use, so even another file's static initialiser can register a bitmap.
QHash<UINT, QString>& BitmapPaths() {
    static QHash<UINT, QString> paths;
    return paths;
}

} // namespace

void CUiResources::SetBitmap(UINT nID, const QString& strPath) {
    BitmapPaths().insert(nID, strPath);
}

void CUiResources::RemoveBitmap(UINT nID) {
    BitmapPaths().remove(nID);
}

QPixmap CUiResources::LoadBitmap(UINT nID) {
    const auto found = BitmapPaths().constFind(nID);
    if (nID == 0 || found == BitmapPaths().constEnd()) {
        return {};
    }
    return QPixmap(found.value());
}

QImage UiKeyOutColor(const QPixmap& bitmap, COLORREF crKey) {
    // ARGB32 gives the alpha channel and the 32-bit pixels that the QRgb cast below relies on.
    QImage image = bitmap.toImage().convertToFormat(QImage::Format_ARGB32);
    // COLORREF keeps red in the low byte, QRgb in the third: 0x000000FF becomes 0xFF0000 once
    // alpha is masked off.
    const QRgb key = ColorFromColorRef(crKey).rgb() & RGB_MASK;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if ((line[x] & RGB_MASK) == key) {
                line[x] = 0;
            }
        }
    }
    return image;
}
