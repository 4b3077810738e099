/*
 * Maps numeric IDs to paths in Qt's resource system and loads icons and texts from there,
 * registering the compiled-in resources before the first load.
 */
#include "Resource.h"

#include <UiResources.h>

#include <QFile>

// Q_INIT_RESOURCE declares a function, so it must stay outside any namespace.
static void InitCompiledResources() {
    Q_INIT_RESOURCE(OrvikFlasher);
}

void InitResources() {
    static const bool done = (InitCompiledResources(), true);
    (void)done;
    CUiResources::SetBitmap(IDB_BANNER, BitmapResourcePath(IDB_BANNER));
}

QIcon LoadAppIcon(int id) {
    InitResources();
    return QIcon(QStringLiteral(":/icon/%1.ico").arg(id));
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
