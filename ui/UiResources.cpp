#include "UiResources.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>

#include <cstdlib>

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

// A bitmap resource is a few hundred kilobytes.
constexpr qint64 kMostPlainBitmapBytes = 16 * 1024 * 1024;
constexpr qint64 kFileHeaderBytes = 14;
constexpr quint32 kInfoHeaderBytes = 40;
constexpr int kMostSide = 16384;

quint32 Field(const uchar* data, int at, int bytes) {
    quint32 value = 0;
    for (int index = bytes - 1; index >= 0; --index)
        value = value << 8 | data[at + index];
    return value;
}

// The pixels of an uncompressed 24-bit BMP, the kind Windows keeps its resources' bitmaps in, as
// Qt's reader reads them; null for any other. `data` holds `size` bytes.
QImage PlainBitmapImage(const uchar* data, qint64 size) {
    if (size < kFileHeaderBytes + kInfoHeaderBytes || data[0] != 'B' || data[1] != 'M')
        return {};
    const quint32 offset = Field(data, 10, 4);
    const quint32 infoBytes = Field(data, 14, 4);
    const auto width = static_cast<qint32>(Field(data, 18, 4));
    const auto height = static_cast<qint32>(Field(data, 22, 4));
    const bool plain = infoBytes >= kInfoHeaderBytes && Field(data, 26, 2) == 1 &&
                       Field(data, 28, 2) == 24 && Field(data, 30, 4) == 0;
    if (!plain || width <= 0 || width > kMostSide || height == 0 || height > kMostSide ||
        height < -kMostSide)
        return {};
    const int rows = std::abs(height);
    const qsizetype stride = (static_cast<qsizetype>(width) * 3 + 3) / 4 * 4;
    if (offset < kFileHeaderBytes + infoBytes || offset > size || (size - offset) / stride < rows)
        return {};
    QImage image(width, rows, QImage::Format_RGB32);
    if (image.isNull())
        return {};
    // Each pixel straight from the file into the image; an image in between, for Qt to convert
    // it, took longer.
    for (int y = 0; y < rows; ++y) {
        // Bottom-up, unless the height is negative.
        const uchar* source = data + offset + (height > 0 ? rows - 1 - y : y) * stride;
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x, source += 3)
            line[x] = qRgb(source[2], source[1], source[0]);
    }
    image.setDotsPerMeterX(static_cast<qint32>(Field(data, 38, 4)));
    image.setDotsPerMeterY(static_cast<qint32>(Field(data, 42, 4)));
    return image;
}

// An uncompressed 24-bit BMP read straight into an image: QImageReader's first use, whatever the
// format, reads the metadata of every image-format plugin Qt has before it reads a pixel, which
// would delay the program's first paint. A file, or a resource stored uncompressed, is mapped
// rather than copied. Null for any other file, which is left to QImageReader.
QImage ReadPlainBitmap(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMostPlainBitmapBytes)
        return {};
    const qint64 size = file.size();
    if (const uchar* mapped = file.map(0, size))
        return PlainBitmapImage(mapped, size);
    const QByteArray data = file.readAll();
    return PlainBitmapImage(reinterpret_cast<const uchar*>(data.constData()), data.size());
}

} // namespace

QImage UiReadImage(const QString& path) {
    const QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
    if (format == "bmp") {
        if (QImage plain = ReadPlainBitmap(path); !plain.isNull())
            return plain;
    }
    QImageReader reader(path, format);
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
