#include "Resource.h"

#include <UiResources.h>

#include <QFile>
#include <QPixmap>

static void InitCompiledResources() {
    Q_INIT_RESOURCE(OrvikFlasher);
}

void InitResources() {
    static const bool done = (InitCompiledResources(), true);
    (void)done;
    CUiResources::SetBitmap(IDB_BANNER, BitmapResourcePath(IDB_BANNER));
}

// The icon's two frames as PNG copies of the .ico that the Windows build keeps: QtGui reads PNG
// itself, where an .ico, or a file QIcon reads by guessing its format, costs the start-up the
// loading of all of Qt's image-format plugins.
QIcon LoadAppIcon(int id) {
    InitResources();
    QIcon icon;
    for (const int size : {16, 32})
        icon.addPixmap(
            QPixmap::fromImage(UiReadImage(QStringLiteral(":/icon/%1/%2.png").arg(id).arg(size))));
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
