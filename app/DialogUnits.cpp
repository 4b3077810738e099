/*
 * Scales dialog units to pixels by the primary screen's logical DPI, taking 96 DPI when there is
 * no screen.
 */
#include "DialogUnits.h"

#include <QGuiApplication>
#include <QScreen>

#include <cstdlib>

namespace {

constexpr int kBaseUnitX = 6;
constexpr int kBaseUnitY = 13;
constexpr int kDefaultDpi = 96;

int LogicalDpiY() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? static_cast<int>(screen->logicalDotsPerInchY()) : kDefaultDpi;
}

} // namespace

int MulDiv(int a, int b, int c) {
    const long long product = static_cast<long long>(a) * b;
    // Adding half the divisor rounds to nearest: 14 * 13 / 8 gives (182 + 4) / 8 = 23. c must not
    // be zero.
    const long long half = std::llabs(c) / 2;
    const bool negative = (product < 0) != (c < 0);
    return static_cast<int>((std::llabs(product) + half) / std::llabs(c) * (negative ? -1 : 1));
}

QRect MapDialogRect(int x, int y, int cx, int cy) {
    const int dpi = LogicalDpiY();
    const int baseX = MulDiv(kBaseUnitX, dpi, kDefaultDpi);
    const int baseY = MulDiv(kBaseUnitY, dpi, kDefaultDpi);
    const int left = MulDiv(x, baseX, 4);
    const int top = MulDiv(y, baseY, 8);
    // The size is the distance between rounded edges, so adjoining controls meet: x 107 with cx 50
    // runs from 161 to 236 at 96 DPI, 75 wide.
    return QRect(left, top, MulDiv(x + cx, baseX, 4) - left, MulDiv(y + cy, baseY, 8) - top);
}

QFont DialogFont() {
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPointSize(8);
    return font;
}
