/*
 * Builds a small fixed-size box from dialog-unit rectangles: an icon, a version line and an OK
 * button that closes it. The labels and the button are children of the dialog, which deletes them
 * with itself.
 */
#include "AboutDlg.h"

#include "DialogUnits.h"
#include "Resource.h"

#include <QLabel>
#include <QPushButton>

namespace {
constexpr int kIconSize = 32;
}

CAboutDlg::CAboutDlg() {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("About OrvikFlasher"));
    setFont(DialogFont());
    // At 96 DPI this is 255 x 101 pixels: 170 * 6 / 4 and 62 * 13 / 8, rounded.
    setFixedSize(MapDialogRect(0, 0, 170, 62).size());

    auto* icon = new QLabel(this);
    icon->setGeometry(MapDialogRect(14, 14, 21, 20));
    icon->setPixmap(LoadAppIcon(IDR_MAINFRAME).pixmap(kIconSize, kIconSize));
    auto* version = new QLabel(QStringLiteral("OrvikFlasher, Version 1.0"), this);
    version->setGeometry(MapDialogRect(42, 14, 114, 8));
    version->setTextFormat(Qt::PlainText);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setGeometry(MapDialogRect(113, 41, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
