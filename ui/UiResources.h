#pragma once

#include "UiDefs.h"

#include <QImage>
#include <QPixmap>
#include <QString>

// The controls' bitmap resources: numeric resource IDs mapped to image files (normally
// paths into the program's Qt resource file, such as ":/res/banner.bmp"). The program
// fills the table at start-up; a bitmap is read at its first draw and kept until its ID is set
// again or removed. UI thread only.
class CUiResources {
public:
    static void SetBitmap(UINT nID, const QString& strPath);
    static void RemoveBitmap(UINT nID);
    // A null pixmap when the ID is 0, unknown, or its file cannot be read.
    static QPixmap LoadBitmap(UINT nID);
};

// The image in the file, read by Qt's reader for the format its suffix names (PNG and BMP need
// no plugin), an uncompressed 24-bit BMP by this library itself, the same image without Qt's
// reader (whose first use looks through every image-format plugin); null when it cannot be read.
QImage UiReadImage(const QString& path);

// The bitmap as an image in which every pixel of the key colour is fully transparent, for
// drawing it with that colour left out.
QImage UiKeyOutColor(const QPixmap& bitmap, COLORREF crKey);
