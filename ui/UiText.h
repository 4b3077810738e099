#pragma once

#include "UiDefs.h"

#include <QFontMetrics>
#include <QRect>
#include <QString>

#include <vector>

class QPainter;

// DrawTextW's layout on Qt: lines break at CR, LF and CR LF (not with DT_SINGLELINE) and,
// with DT_WORDBREAK, between words; a single word wider than the rectangle stays whole.
// DT_CENTER wins over DT_RIGHT; DT_VCENTER and DT_BOTTOM act only with DT_SINGLELINE.
// DT_EXPANDTABS sets tab stops every eight average character widths. Without DT_NOPREFIX,
// "&x" shows x underlined and "&&" shows "&". The text is clipped to the rectangle unless
// DT_NOCLIP is given; nothing is ever replaced by an ellipsis.

struct UiTextRun {
    int x = 0;                  // left edge of the run
    QString text;               // what is drawn, prefixes already resolved
    std::vector<int> underline; // indexes into text of the characters to underline
};

struct UiTextLine {
    int y = 0;     // top of the line's cell
    int width = 0; // advance of the whole line, tabs included
    std::vector<UiTextRun> runs;
};

std::vector<UiTextLine> UiLayoutText(const QFontMetrics& fm, const QString& text, const QRect& rect,
                                     UINT nFormat);

// Draws text laid out by UiLayoutText with the painter's font and pen; underlines are one
// pixel high, one pixel below the baseline, in the pen's colour.
void UiDrawText(QPainter* pDC, const QString& text, const QRect& rect, UINT nFormat);
