// Dialog layout in dialog units: a horizontal unit is a quarter and a vertical unit an eighth of
// the dialog font's base units, 6 x 13 pixels at 96 DPI, scaled with the screen's logical DPI.
#pragma once

#include <QFont>
#include <QRect>

// a * b / c, rounded half away from zero, as the Windows helper of the same name.
int MulDiv(int a, int b, int c);

// The pixel rectangle of a control at (x, y) of size cx x cy in dialog units.
QRect MapDialogRect(int x, int y, int cx, int cy);

// The dialogs' font ("MS Shell Dlg", 8 points), in the face that stands for it here.
QFont DialogFont();
