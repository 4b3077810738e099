#include "Resource.h"

#include <UiResources.h>

#include <QFile>
#include <QImage>
#include <QPixmap>

#include "res/OrvikFlasher-16.xpm"
#include "res/OrvikFlasher-32.xpm"

// Q_INIT_RESOURCE declares a function, so it must stay outside any namespace.
static void InitCompiledResources() {
    Q_INIT_RESOURCE(OrvikFlasher);
}

void InitResources() {
    static const bool done = (InitCompiledResources(), true);
    (void)done;
    CUiResources::SetBitmap(IDB_BANNER, BitmapResourcePath(IDB_BANNER));
}

// The icon's two frames as XPM copies of the .ico that the Windows build keeps, compiled in:
// QtGui reads XPM itself, where a PNG or any file read through QImageReader costs the start-up
// the reading of every image-format plugin's metadata.
QIcon LoadAppIcon(int id) {
    InitResources();
    QIcon icon;
    if (id != IDR_MAINFRAME)
        return icon;
    for (const char* const* frame : {kIcon16Xpm, kIcon32Xpm})
        icon.addPixmap(QPixmap::fromImage(QImage(frame)));
    return icon;
}

QString BitmapResourcePath(int id) {
    return QStringLiteral(":/bitmap/%1.bmp").arg(id);
}

QString LoadResourceString(int id) {
    InitResources();
    QFile file(QStringLiteral(":/string/%1.txt").arg(id));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}
