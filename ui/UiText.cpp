/*
 * Lays text out in lines and runs and paints them with a QPainter. UiLayoutText hands the text to
 * a TextLayouter, which resolves the mnemonic prefixes first and then takes one line after another
 * from a single read position until the text or the rectangle's height is used up. UiDrawText
 * calls UiLayoutText with the painter's own font metrics, so what it measures is what it draws.
 * Runs carry finished x positions and lines their top, which leaves the drawing only to add the
 * ascent and the underlines.
 */
#include "UiText.h"

#include <QPainter>

#include <algorithm>

namespace {

constexpr QChar kTab = u'\t';
constexpr QChar kSpace = u' ';
constexpr QChar kPrefix = u'&';
constexpr int kTabStopChars = 8;

bool IsLineEnd(QChar c) {
    return c == u'\r' || c == u'\n';
}

// The text with mnemonic prefixes resolved: "&x" becomes an underlined x, "&&" a plain "&";
// a lone "&" at the very end stays as it is.
struct ResolvedText {
    // Both members run in step: underline has one flag for each character of text.
    QString text;
    std::vector<bool> underline;
};

// "&Save && go" becomes "Save & go" with only the S flagged. Without bPrefixes the text is copied
// as it is and no flag is set.
ResolvedText ResolvePrefixes(const QString& text, bool bPrefixes) {
    ResolvedText resolved;
    resolved.text.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        bool bUnderline = false;
        if (bPrefixes && text[i] == kPrefix && i + 1 < text.size()) {
            ++i;
            // A prefix before a tab or line end is dropped without a mark, as those characters are
            // not drawn.
            bUnderline = text[i] != kPrefix && text[i] != kTab && !IsLineEnd(text[i]);
        }
        resolved.text.append(text[i]);
        resolved.underline.push_back(bUnderline);
    }
    return resolved;
}

// How many leading characters of segment fit into width pixels (advances grow with length).
qsizetype CharsThatFit(const QFontMetrics& fm, QStringView segment, int width) {
    // Binary search: fit characters are taken to fit, tooMany not to, and the gap halves until
    // they are neighbours. Starting tooMany one past the size lets the whole segment be the
    // answer.
    qsizetype fit = 0;
    qsizetype tooMany = segment.size() + 1;
    while (tooMany - fit > 1) {
        const qsizetype mid = fit + (tooMany - fit) / 2;
        if (fm.horizontalAdvance(segment.left(mid).toString()) <= width) {
            fit = mid;
        } else {
            tooMany = mid;
        }
    }
    return fit;
}

struct WordBreak {
    qsizetype length = 0; // characters on this line
    qsizetype used = 0;   // characters consumed, a dropped space included
};

// Breaks segment, of which only fit characters fit, between words. The break goes after
// the last space before the first character that does not fit; centred and right-aligned
// lines leave that space out. A first word that does not fit stays whole (and is clipped).
// One space after the break is dropped.
WordBreak BreakBetweenWords(QStringView segment, qsizetype fit, bool bAligned) {
    qsizetype p = 0;
    bool bWordFits = true;
    if (fit > 0 && segment[fit] == kSpace) {
        p = fit - 1;
    } else if (fit > 0) {
        p = fit;
        // Stops at a space or at index 0; the next line tells these apart, since index 0 may
        // itself be the space.
        while (p > 0 && segment[--p] != kSpace) {
        }
        bWordFits = p != 0 || segment[0] == kSpace;
    }
    WordBreak result;
    if (bWordFits) {
        if (!bAligned || segment[p] != kSpace) {
            ++p;
        }
        result.length = p;
    } else {
        // No space to break at: "wonderful day" with fit 4 grows to length 9 and uses 10.
        result.length = fit;
        while (result.length < segment.size() && segment[result.length] != kSpace) {
            ++result.length;
        }
    }
    const bool bSpaceFollows = result.length < segment.size() && segment[result.length] == kSpace;
    result.used = result.length + (bSpaceFollows ? 1 : 0);
    return result;
}

// Serves one Layout call, because m_pos only moves forward. It holds the font metrics by
// reference, so they must outlive it.
class TextLayouter {
public:
    // DT_SINGLELINE takes DT_WORDBREAK out here, so later code need not check the pair. The tab
    // width is at least 1 because SkipTabs divides by it.
    TextLayouter(const QFontMetrics& fm, const QString& text, const QRect& rect, UINT nFormat)
        : m_fm(fm), m_text(ResolvePrefixes(text, !(nFormat & DT_NOPREFIX))), m_rect(rect),
          m_nFormat(nFormat & DT_SINGLELINE ? nFormat & ~DT_WORDBREAK : nFormat),
          m_lineHeight(fm.ascent() + fm.descent() +
                       (nFormat & DT_EXTERNALLEADING ? fm.leading() : 0)),
          m_tabWidth(std::max(1, fm.averageCharWidth() * kTabStopChars)) {}

    std::vector<UiTextLine> Layout() {
        std::vector<UiTextLine> lines;
        if (m_text.text.isEmpty()) {
            return lines;
        }
        int y = m_rect.top();
        // Exclusive edge; QRect::bottom() would be one less.
        const int bottom = m_rect.top() + m_rect.height();
        bool bLastLine = false;
        do {
            // Decided before the line is taken, so a line cut by the bottom edge is still laid out
            // and is the last. With height 40 and line height 16, the third line (32 to 48) ends
            // the loop.
            bLastLine = !(m_nFormat & DT_NOCLIP) && y + m_lineHeight > bottom;
            UiTextLine line = NextLine();
            line.y = LineTop(y);
            const int x = LineLeft(line.width);
            for (UiTextRun& run : line.runs) {
                // Until here run.x counts from the line's start; the offset needs the full line
                // width.
                run.x += x;
            }
            lines.push_back(std::move(line));
            y += m_lineHeight;
        } while (m_pos < m_text.text.size() && !bLastLine);
        return lines;
    }

private:
    bool Has(UINT flag) const { return (m_nFormat & flag) != 0; }
    bool IsSegmentEnd(QChar c) const {
        return (c == kTab && Has(DT_EXPANDTABS)) || (IsLineEnd(c) && !Has(DT_SINGLELINE));
    }

    // Takes one line from the text: segments between tabs, up to a line end or a word break.
    UiTextLine NextLine() {
        UiTextLine line;
        const QString& s = m_text.text;
        while (m_pos < s.size()) {
            SkipTabs(line.width);
            qsizetype end = m_pos;
            while (end < s.size() && !IsSegmentEnd(s[end])) {
                ++end;
            }
            const QStringView segment = QStringView(s).mid(m_pos, end - m_pos);
            // Tabs and earlier runs have used part of the width. What is left can be negative, and
            // then nothing fits.
            const qsizetype fit = CharsThatFit(m_fm, segment, m_rect.width() - line.width);
            // Without DT_WORDBREAK a segment that is too long goes on the line whole.
            if (fit < segment.size() && Has(DT_WORDBREAK)) {
                const WordBreak brk =
                    BreakBetweenWords(segment, fit, Has(DT_CENTER) || Has(DT_RIGHT));
                AddRun(line, m_pos, brk.length);
                m_pos += brk.used;
                return line;
            }
            AddRun(line, m_pos, segment.size());
            m_pos = end;
            if (m_pos < s.size() && IsLineEnd(s[m_pos]) && !Has(DT_SINGLELINE)) {
                SkipLineEnd();
                return line;
            }
        }
        return line;
    }

    // Moves width to the next tab stop, and one stop further for each tab that follows. With stops
    // every 56 pixels, width 20 and two tabs give 112; a width already at 56 moves on to 112 with
    // one tab. Tabs leave no run, only a gap before the next one.
    void SkipTabs(int& width) {
        const QString& s = m_text.text;
        if (!Has(DT_EXPANDTABS) || m_pos >= s.size() || s[m_pos] != kTab) {
            return;
        }
        width = (width / m_tabWidth + 1) * m_tabWidth;
        for (++m_pos; m_pos < s.size() && s[m_pos] == kTab; ++m_pos) {
            width += m_tabWidth;
        }
    }

    // CR, LF, CR LF and LF CR each end one line.
    void SkipLineEnd() {
        const QString& s = m_text.text;
        const QChar first = s[m_pos++];
        // Only a different second character belongs to the same line end, so LF LF still gives an
        // empty line.
        if (m_pos < s.size() && IsLineEnd(s[m_pos]) && s[m_pos] != first) {
            ++m_pos;
        }
    }

    void AddRun(UiTextLine& line, qsizetype start, qsizetype length) {
        UiTextRun run;
        run.x = line.width;
        run.text = m_text.text.mid(start, length);
        for (qsizetype i = 0; i < length; ++i) {
            // The flags are indexed by position in the whole text, the run's list by position in
            // the run.
            if (m_text.underline[static_cast<size_t>(start + i)]) {
                run.underline.push_back(static_cast<int>(i));
            }
        }
        // Measured before the run is moved into the line.
        line.width += m_fm.horizontalAdvance(run.text);
        if (!run.text.isEmpty()) {
            line.runs.push_back(std::move(run));
        }
    }

    int LineLeft(int width) const {
        const int right = m_rect.left() + m_rect.width();
        if (Has(DT_CENTER)) {
            // A line wider than the rectangle sticks out on both sides.
            return (m_rect.left() + right - width) / 2;
        }
        if (Has(DT_RIGHT)) {
            return right - width;
        }
        return m_rect.left();
    }

    int LineTop(int y) const {
        if (!Has(DT_SINGLELINE)) {
            return y;
        }
        if (Has(DT_VCENTER)) {
            // The halves are rounded separately: height 40 and line height 15 give 20 - 7 = 13,
            // not 12.
            return m_rect.top() + m_rect.height() / 2 - m_lineHeight / 2;
        }
        if (Has(DT_BOTTOM)) {
            return m_rect.top() + m_rect.height() - m_lineHeight;
        }
        return y;
    }

    const QFontMetrics& m_fm;
    const ResolvedText m_text;
    const QRect m_rect;
    const UINT m_nFormat;
    const int m_lineHeight;
    const int m_tabWidth;
    // Next character to take from m_text; NextLine and its helpers move it.
    qsizetype m_pos = 0;
};

} // namespace

std::vector<UiTextLine> UiLayoutText(const QFontMetrics& fm, const QString& text, const QRect& rect,
                                     UINT nFormat) {
    return TextLayouter(fm, text, rect, nFormat).Layout();
}

void UiDrawText(QPainter* pDC, const QString& text, const QRect& rect, UINT nFormat) {
    const QFontMetrics fm = pDC->fontMetrics();
    const std::vector<UiTextLine> lines = UiLayoutText(fm, text, rect, nFormat);
    pDC->save();
    if (!(nFormat & DT_NOCLIP)) {
        // Intersecting keeps a clip the caller has set; restore() below brings it back.
        pDC->setClipRect(rect, Qt::IntersectClip);
    }
    const QColor color = pDC->pen().color();
    for (const UiTextLine& line : lines) {
        // drawText with a point takes the baseline, not the top.
        const int baseline = line.y + fm.ascent();
        for (const UiTextRun& run : line.runs) {
            pDC->drawText(QPoint(run.x, baseline), run.text);
            for (const int i : run.underline) {
                // Both edges are measured from the run's start, so the underline follows the
                // spacing the font gives the text before it.
                const int left = run.x + fm.horizontalAdvance(run.text.left(i));
                const int right = run.x + fm.horizontalAdvance(run.text.left(i + 1));
                pDC->fillRect(QRect(left, baseline + 1, right - left, 1), color);
            }
        }
    }
    pDC->restore();
}
