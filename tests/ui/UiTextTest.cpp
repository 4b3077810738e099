/*
 * Checks text layout and text drawing without a window or a label. Layout tests read the lines,
 * runs and positions that UiLayoutText returns, and drawing tests let UiDrawText paint into an
 * image and compare pixels. Both use the font set up by the fixture, and expected values are
 * computed from that font's metrics, so they hold whatever its exact glyph widths are.
 */
#include "UiText.h"
#include "UiTestSupport.h"

#include <QStringList>

using namespace uitest;

namespace {

class UiTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_font = QFont("Liberation Sans");
        m_font.setPixelSize(16);
    }
    QFontMetrics Metrics() const { return QFontMetrics(m_font); }
    int Advance(const QString& text) const { return Metrics().horizontalAdvance(text); }
    // This is also the vertical step from one line to the next; the font's extra leading is not
    // part of it.
    int LineHeight() const { return Metrics().ascent() + Metrics().descent(); }

    // Joins the runs of a line to plain text, which drops their positions and any expanded tabs.
    // The default height of 1000 keeps the rule that stops at the bottom edge out of the line
    // breaking cases.
    QStringList Lines(const QString& text, int width, UINT format, int height = 1000) const {
        QStringList lines;
        for (const UiTextLine& line :
             UiLayoutText(Metrics(), text, QRect(0, 0, width, height), format)) {
            QString joined;
            for (const UiTextRun& run : line.runs) {
                joined += run.text;
            }
            lines << joined;
        }
        return lines;
    }

    QImage Draw(const QString& text, UINT format, QSize size = {200, 40}) const {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter p(&image);
        p.setFont(m_font);
        p.setPen(Qt::white);
        UiDrawText(&p, text, image.rect(), format);
        return image;
    }

    QFont m_font;
};

// --- Line breaking ---

struct BreakCase {
    const char* name;
    QString text;
    // Widths are given as a text to measure, because a pixel count would tie the case to
    // particular glyph widths.
    QString widthOf; // the rectangle is as wide as this text, plus extra
    int extra;
    UINT format;
    QStringList lines;
};

TEST_F(UiTextTest, BreaksLinesAsDrawTextDoes) {
    const UINT wrap = DT_WORDBREAK | DT_NOPREFIX;
    // In the second case the two extra pixels are too few for the space after "beta", so the line
    // breaks there and the space is dropped. With the width of "alpha be" the first space does
    // fit, so a left-aligned line keeps it as "alpha "; centred and right-aligned lines leave it
    // out, since it would shift the visible text.
    const BreakCase cases[] = {
        {"fits on one line", "alpha beta", "alpha beta", 0, wrap, {"alpha beta"}},
        {"break at the space that does not fit",
         "alpha beta gamma",
         "alpha beta",
         2,
         wrap,
         {"alpha beta", "gamma"}},
        {"break after the last space that fits, left keeps it",
         "alpha beta gamma",
         "alpha be",
         0,
         wrap,
         {"alpha ", "beta ", "gamma"}},
        {"centred lines leave the space out",
         "alpha beta gamma",
         "alpha be",
         0,
         wrap | DT_CENTER,
         {"alpha", "beta", "gamma"}},
        {"right-aligned lines leave the space out",
         "alpha beta gamma",
         "alpha be",
         0,
         wrap | DT_RIGHT,
         {"alpha", "beta", "gamma"}},
        {"a word wider than the line stays whole",
         "abcdefghijklmnop qr",
         "abcd",
         0,
         wrap,
         {"abcdefghijklmnop", "qr"}},
        {"no word break: one line, however long",
         "alpha beta gamma",
         "alpha",
         0,
         DT_NOPREFIX,
         {"alpha beta gamma"}},
        {"single line turns word break off",
         "alpha beta gamma",
         "alpha",
         0,
         wrap | DT_SINGLELINE,
         {"alpha beta gamma"}},
        {"CR, LF, CR LF, LF CR each end one line",
         "one\ntwo\r\nthree\n\rfour\rfive",
         "x",
         1000,
         DT_NOPREFIX,
         {"one", "two", "three", "four", "five"}},
        {"two LFs make an empty line", "one\n\ntwo", "x", 1000, DT_NOPREFIX, {"one", "", "two"}},
        {"a final line end adds no line", "one\n", "x", 1000, DT_NOPREFIX, {"one"}},
        {"single line keeps line ends in the line",
         "one\ntwo",
         "x",
         1000,
         DT_NOPREFIX | DT_SINGLELINE,
         {"one\ntwo"}},
        {"a space that just misses is dropped; line ends still break",
         "alpha beta\ngamma",
         "alpha",
         0,
         wrap,
         {"alpha", "beta", "gamma"}},
    };
    for (const BreakCase& c : cases) {
        EXPECT_EQ(Lines(c.text, Advance(c.widthOf) + c.extra, c.format), c.lines) << c.name;
    }
}

TEST_F(UiTextTest, StopsAfterTheFirstLineThatCrossesTheBottom) {
    const QString text = "a\nb\nc\nd\ne";
    const int lh = LineHeight();
    // A line is laid out as long as the line before it did not cross the bottom. With a line
    // height of 18, "b" ends at 36. Heights of 37 and 36 are not crossed by it, so "c" follows,
    // while a height of 35 is, so the layout stops after "b". Without clipping there is no such
    // stop.
    EXPECT_EQ(Lines(text, 100, DT_NOPREFIX, 2 * lh + 1), QStringList({"a", "b", "c"}));
    EXPECT_EQ(Lines(text, 100, DT_NOPREFIX, 2 * lh), QStringList({"a", "b", "c"}));
    EXPECT_EQ(Lines(text, 100, DT_NOPREFIX, 2 * lh - 1), QStringList({"a", "b"}));
    EXPECT_EQ(Lines(text, 100, DT_NOPREFIX | DT_NOCLIP, 1), QStringList({"a", "b", "c", "d", "e"}));
}

// --- Positions ---

struct PositionCase {
    const char* name;
    UINT format;
    int x, y; // expected position of the single line in a 10,20 200 x 60 rectangle
};

TEST_F(UiTextTest, PlacesALineByTheAlignmentFlags) {
    const QString text = "Mg";
    const int w = Advance(text);
    const int lh = LineHeight();
    // The rectangle's right edge is 210 and its bottom 80. For a text 26 wide and 19 high,
    // centring gives x = (10 + 210 - 26) / 2 = 97 and right alignment 184; vertical centring gives
    // y = 20 + 30 - 9 = 41 and bottom alignment 61.
    const PositionCase cases[] = {
        {"left top", 0, 10, 20},
        {"centre", DT_CENTER, (10 + 210 - w) / 2, 20},
        {"right", DT_RIGHT, 210 - w, 20},
        {"centre wins over right", DT_CENTER | DT_RIGHT, (10 + 210 - w) / 2, 20},
        {"vertical centre ignored without single line", DT_VCENTER, 10, 20},
        {"bottom ignored without single line", DT_BOTTOM, 10, 20},
        {"vertical centre", DT_SINGLELINE | DT_VCENTER, 10, 20 + 60 / 2 - lh / 2},
        {"bottom", DT_SINGLELINE | DT_BOTTOM, 10, 80 - lh},
        {"vertical centre wins over bottom", DT_SINGLELINE | DT_VCENTER | DT_BOTTOM, 10,
         20 + 60 / 2 - lh / 2},
    };
    for (const PositionCase& c : cases) {
        const auto lines = UiLayoutText(Metrics(), text, QRect(10, 20, 200, 60), c.format);
        ASSERT_EQ(lines.size(), 1u) << c.name;
        ASSERT_EQ(lines[0].runs.size(), 1u) << c.name;
        EXPECT_EQ(lines[0].runs[0].x, c.x) << c.name;
        EXPECT_EQ(lines[0].y, c.y) << c.name;
        EXPECT_EQ(lines[0].width, w) << c.name;
    }
}

TEST_F(UiTextTest, CentresATooWideLineOverBothEdges) {
    const QString text = "a rather long line of text for a small box";
    const int w = Advance(text);
    ASSERT_GT(w, 50);
    const auto lines = UiLayoutText(Metrics(), text, QRect(0, 0, 50, 20), DT_CENTER);
    ASSERT_EQ(lines.size(), 1u);
    // For a width of 301 this is -251 / 2 = -125, where rounding down would give -126.
    EXPECT_EQ(lines[0].runs[0].x, (50 - w) / 2); // rounds toward zero, as in C
    EXPECT_LT(lines[0].runs[0].x, 0);
}

TEST_F(UiTextTest, TabsStopEveryEightAverageCharacterWidths) {
    const int tab = 8 * Metrics().averageCharWidth();
    // The expected positions hold only if a letter ends before the next stop.
    ASSERT_LT(Advance("A"), tab);
    const auto lines =
        UiLayoutText(Metrics(), "A\tB\t\tC", QRect(0, 0, 1000, 40), DT_EXPANDTABS | DT_NOPREFIX);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].runs.size(), 3u);
    EXPECT_EQ(lines[0].runs[0].x, 0);
    EXPECT_EQ(lines[0].runs[1].x, tab);
    // The first tab after "B" goes to the second stop and the next one to the third. With stops
    // every 64 pixels the runs start at 0, 64 and 192. The empty stretch between the two tabs
    // makes no run of its own.
    EXPECT_EQ(lines[0].runs[2].x, 3 * tab);
    EXPECT_EQ(lines[0].width, 3 * tab + Advance("C"));

    const auto unexpanded = UiLayoutText(Metrics(), "A\tB", QRect(0, 0, 1000, 40), DT_NOPREFIX);
    ASSERT_EQ(unexpanded[0].runs.size(), 1u);
    EXPECT_EQ(unexpanded[0].runs[0].text, "A\tB");
}

TEST_F(UiTextTest, ExpandedTabDrawsTheNextRunAtTheStop) {
    const int tab = 8 * Metrics().averageCharWidth();
    QImage expected(200, 40, QImage::Format_RGB32);
    expected.fill(Qt::black);
    QPainter p(&expected);
    p.setFont(m_font);
    p.setPen(Qt::white);
    // drawText takes the baseline, so the ascent is added to place the top of the line at 0.
    p.drawText(QPoint(0, Metrics().ascent()), "A");
    p.drawText(QPoint(tab, Metrics().ascent()), "B");
    p.end();
    EXPECT_EQ(Draw("A\tB", DT_EXPANDTABS | DT_NOPREFIX), expected);
}

// --- Prefixes ---

struct PrefixCase {
    QString text;
    UINT format;
    QString shown;
    // Positions count in the shown text, after the prefixes have been taken out: "Fi&le"
    // underlines index 2, the "l".
    std::vector<int> underlined;
};

TEST_F(UiTextTest, ResolvesPrefixesUnlessToldNotTo) {
    // The text is read from left to right. In "&&&x" the first two give one literal ampersand at
    // index 0 and the third marks "x" at index 1. An ampersand at the very end has nothing to mark
    // and stays visible.
    const PrefixCase cases[] = {
        {"&File", 0, "File", {0}},
        {"Fi&le", 0, "File", {2}},
        {"R&&D", 0, "R&D", {}},
        {"AB&", 0, "AB&", {}},
        {"&A&B", 0, "AB", {0, 1}},
        {"&&&x", 0, "&x", {1}},
        {"&File", DT_NOPREFIX, "&File", {}},
        {"R&&D", DT_NOPREFIX, "R&&D", {}},
    };
    for (const PrefixCase& c : cases) {
        const auto lines = UiLayoutText(Metrics(), c.text, QRect(0, 0, 500, 40), c.format);
        ASSERT_EQ(lines.size(), 1u) << c.text.toStdString();
        ASSERT_EQ(lines[0].runs.size(), 1u) << c.text.toStdString();
        EXPECT_EQ(lines[0].runs[0].text, c.shown) << c.text.toStdString();
        EXPECT_EQ(lines[0].runs[0].underline, c.underlined) << c.text.toStdString();
    }
}

TEST_F(UiTextTest, DoubledPrefixDrawsOneAmpersand) {
    EXPECT_EQ(Draw("R&&D", 0), Draw("R&D", DT_NOPREFIX));
    // Guards the comparison above, which would also hold if both drawings lost the ampersand.
    EXPECT_NE(Draw("R&D", DT_NOPREFIX), Draw("RD", DT_NOPREFIX));
}

TEST_F(UiTextTest, PrefixedCharacterIsUnderlinedOnePixelBelowTheBaseline) {
    const QImage underlined = Draw("&Wx", 0);
    const QImage plain = Draw("Wx", DT_NOPREFIX);
    const int row = Metrics().ascent() + 1;
    // Collects the pixels in which the two drawings differ. The glyphs are the same in both, so
    // what remains is the underline.
    QRect changed;
    for (int y = 0; y < plain.height(); ++y) {
        for (int x = 0; x < plain.width(); ++x) {
            if (underlined.pixelColor(x, y) != plain.pixelColor(x, y)) {
                changed |= QRect(x, y, 1, 1);
            }
        }
    }
    EXPECT_EQ(changed.top(), row);
    EXPECT_EQ(changed.bottom(), row);
    EXPECT_EQ(changed.left(), 0);
    // The line covers the full advance of the letter, not just its ink: for an advance of 15,
    // columns 0 to 14.
    EXPECT_EQ(changed.right(), Advance("W") - 1);
    for (int x = 0; x < Advance("W"); ++x) {
        EXPECT_EQ(underlined.pixelColor(x, row), QColor(Qt::white)) << x;
    }
}

// --- Clipping ---

TEST_F(UiTextTest, ClipsToTheRectangleUnlessToldNotTo) {
    QImage clipped(100, 40, QImage::Format_RGB32);
    clipped.fill(Qt::black);
    QImage unclipped = clipped;
    // Both images get the same text in the same rectangle, so a difference between them can come
    // only from DT_NOCLIP.
    for (auto [image, format] : {std::pair{&clipped, UINT{DT_NOPREFIX}},
                                 std::pair{&unclipped, UINT{DT_NOPREFIX | DT_NOCLIP}}}) {
        QPainter p(image);
        p.setFont(m_font);
        p.setPen(Qt::white);
        UiDrawText(&p, "WWWWWWWWWW", QRect(10, 10, 30, 10), format);
    }
    const QRect ink = InkBox(clipped, Qt::black);
    EXPECT_TRUE(QRect(10, 10, 30, 10).contains(ink));
    // The last column inside is 10 + 30 - 1 = 39 and the last row 10 + 10 - 1 = 19. Ink in both
    // shows that the text was cut there and did not merely end earlier.
    EXPECT_EQ(ink.right(), 39);
    EXPECT_EQ(ink.bottom(), 19);
    EXPECT_GT(InkBox(unclipped, Qt::black).right(), 60);
}

TEST_F(UiTextTest, EmptyTextLaysOutNothing) {
    // Empty text gives no line at all, not one empty line, so a caller must not take the first
    // line for granted.
    EXPECT_TRUE(UiLayoutText(Metrics(), "", QRect(0, 0, 100, 20), DT_NOPREFIX).empty());
    EXPECT_EQ(Draw("", DT_NOPREFIX), Draw("", 0));
}

} // namespace
