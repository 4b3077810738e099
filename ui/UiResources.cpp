#include "UiResources.h"

#include <QFileInfo>
#include <QHash>
#include <QImageReader>

namespace {

struct Bitmap {
    QString path;
    // Read at its first draw.
    QPixmap pixmap;
};

QHash<UINT, Bitmap>& Bitmaps() {
    static QHash<UINT, Bitmap> bitmaps;
    return bitmaps;
}

} // namespace

QImage UiReadImage(const QString& path) {
    QImageReader reader(path, QFileInfo(path).suffix().toLower().toLatin1());
    // Guessing the format would load every image-format plugin Qt has to ask each of them.
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

void CUiResources::SetBitmap(UINT nID, const QString& strPath) {
    Bitmaps().insert(nID, Bitmap{strPath, {}});
}

void CUiResources::RemoveBitmap(UINT nID) {
    Bitmaps().remove(nID);
}

QPixmap CUiResources::LoadBitmap(UINT nID) {
    const auto found = Bitmaps().find(nID);
    if (nID == 0 || found == Bitmaps().end()) {
        return {};
    }
    if (found->pixmap.isNull()) {
        found->pixmap = QPixmap::fromImage(UiReadImage(found->path));
    }
    return found->pixmap;
}

QImage UiKeyOutColor(const QPixmap& bitmap, COLORREF crKey) {
    QImage image = bitmap.toImage().convertToFormat(QImage::Format_ARGB32);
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
