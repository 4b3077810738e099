/*
 * Drives the CUiStatic label through real windows and checks how style bits become a text format,
 * where text lands, how fill, bitmap and snapshot combine, and which widget gets the mouse. Most
 * tests show a Host, wait for the label's first paint, then read pixels or ink boxes from a screen
 * image cropped to the label. Text is mainly checked against a second rendering moved by a
 * computed offset, so no reference pictures are needed. BMP reading is checked apart from the
 * label, by writing small files and comparing UiReadImage with QImageReader.
 */
#include "UiTestSupport.h"
#include "UiText.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>

#include <cstdlib>
#include <initializer_list>
#include <ostream>
#include <utility>
#include <vector>

using namespace uitest;

namespace {

// Red 255, green 100 and no blue: ExpectOrangeOnBlack relies on this ratio with its own 100 / 255,
// and the tests set the same colour as RGB(255, 100, 0). Change them together.
const QColor kOrange(255, 100, 0);
const QColor kBlack(0, 0, 0);

// The size is in pixels, not points, so the metrics do not depend on the screen's DPI.
QFont TestFont(int pixelSize, bool bold) {
    QFont font("Liberation Sans");
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

using UiStaticTest = ::testing::Test;

// A label on a host of its own, text in white on black unless a case says otherwise.
struct LabelScene {
    // The label keeps a pointer to the scene's own font, so a test may assign scene.font before
    // Show() and the first paint uses it. The format is left as created, which is centred; tests
    // that need left/top text call ModifyUiStyle(0, 0).
    explicit LabelScene(QSize labelSize, QSize hostSize = {520, 140}) : host(kRed, hostSize) {
        label.CreateUi(&host, 1000, QRect(QPoint(10, 10), labelSize), WS_CHILD | WS_VISIBLE);
        label.m_crFill = RGB(0, 0, 0);
        label.m_crText = RGB(255, 255, 255);
        label.m_pFont = &font;
    }
    // Meant for the first display, when no paint has been counted yet. After a later change, tests
    // pass the count they read beforehand to WaitForPaint and then call Shown().
    QImage Show() {
        ShowAndWait(host);
        label.WaitForPaint(0);
        return Shown();
    }
    // The label sits at (10, 10) in the host, so the crop makes (0, 0) the label's own corner and
    // ink boxes come out in label coordinates.
    QImage Shown() {
        return ScreenImage(host).copy(QRect(label.mapTo(&host, QPoint()), label.size()));
    }
    // Members are destroyed in reverse order: first the label, which leaves its parent, then the
    // host, then the font. With the host declared last, it would delete a child that is a member
    // and not on the heap.
    QFont font = TestFont(16, false);
    Host host;
    Counted<CUiStatic> label;
};

// --- Style bits to text format ---

struct FormatCase {
    DWORD bits;
    UINT format;
};

// The base 0x850 is DT_NOPREFIX, DT_EXPANDTABS and DT_WORDBREAK. Bits 0x04, 0x08, 0x10 and 0x20
// add DT_CENTER, DT_RIGHT, DT_VCENTER and DT_BOTTOM, and 0x40 adds DT_SINGLELINE without removing
// the word break. So 0x54 gives 0x850 + 0x20 + 0x04 + 0x01 = 0x875. The two lowest bits and those
// above 0x7F leave the format alone.
TEST_F(UiStaticTest, StyleBitsGiveTheTextFormat) {
    const FormatCase cases[] = {
        {0x00, 0x850},       {0x01, 0x850},       {0x02, 0x850}, {0x03, 0x850}, {0x04, 0x851},
        {0x08, 0x852},       {0x0C, 0x853},       {0x10, 0x854}, {0x20, 0x858}, {0x30, 0x85C},
        {0x40, 0x870},       {0x54, 0x875},       {0x64, 0x879}, {0x7F, 0x87F}, {0x80, 0x850},
        {0xFFFFFF80, 0x850}, {0xFFFFFFFF, 0x87F},
    };
    for (const FormatCase& c : cases) {
        CUiStatic label;
        label.ModifyUiStyle(0, c.bits);
        EXPECT_EQ(label.GetDrawFormat(), c.format) << std::hex << "bits 0x" << c.bits;
        // The style keeps every bit it was given, including those the format ignores.
        EXPECT_EQ(label.GetUiStyle(), c.bits);
    }
}

// The first format, 0x855, is centred both ways although no style bit is set. Even a call that
// changes no bits rebuilds it, here to the plain 0x850.
TEST_F(UiStaticTest, NewLabelFormatHoldsUntilTheFirstStyleChange) {
    CUiStatic label;
    EXPECT_EQ(label.GetDrawFormat(), 0x855u);
    label.ModifyUiStyle(0, 0);
    EXPECT_EQ(label.GetDrawFormat(), 0x850u);
}

// The first argument is taken away before the second is added: a bit named in both, as 0x08 here,
// stays set. Clearing everything ends at 0x850, not at a new label's 0x855.
TEST_F(UiStaticTest, FormatIsRebuiltFromAllBitsEveryTime) {
    CUiStatic label;
    label.ModifyUiStyle(0, 0x54);
    EXPECT_EQ(label.GetDrawFormat(), 0x875u);
    label.ModifyUiStyle(0x54, 0x08);
    EXPECT_EQ(label.GetDrawFormat(), 0x852u);
    label.ModifyUiStyle(0x08, 0x08);
    EXPECT_EQ(label.GetDrawFormat(), 0x852u);
    label.ModifyUiStyle(0xFF, 0);
    EXPECT_EQ(label.GetDrawFormat(), 0x850u);
}

// Equal cache keys mean the snapshot is still the same image. Starting from the left matters for
// the last check: the ink moves by 120 minus the text's width, well over 60, while from the
// centred start it would move only half as far.
TEST_F(UiStaticTest, StyleChangeRepaintsWithoutANewSnapshot) {
    LabelScene scene({120, 40});
    scene.label.ModifyUiStyle(0, 0);
    scene.label.SetText("Mg");
    const QImage before = scene.Show();
    const qint64 snapshot = scene.label.GetBackgroundSnapshot().cacheKey();
    const int paints = scene.label.paints;
    scene.label.ModifyUiStyle(0, UIS_RIGHT);
    scene.label.WaitForPaint(paints);
    EXPECT_EQ(scene.label.GetBackgroundSnapshot().cacheKey(), snapshot);
    EXPECT_GT(InkBox(scene.Shown(), kBlack).left(), InkBox(before, kBlack).left() + 60);
}

// --- Where the text lands: each format against the left/top rendering ---

struct PlacementCase {
    // The flags give the expected placement, not the bits that were set: where one style wins over
    // another, only the winner's flag is true.
    const char* name;
    DWORD bits;
    bool centreX, rightX, centreY, bottomY;
};

// GoogleTest finds this overload by argument type and uses it in failure messages; without it the
// struct would be printed as raw bytes.
void PrintTo(const PlacementCase& c, std::ostream* out) {
    *out << c.name << " (style 0x" << std::hex << c.bits << std::dec << ")";
}

class TextPlacement : public UiStaticTest, public ::testing::WithParamInterface<PlacementCase> {};

// Both labels draw the same text in the same font, so a format may only shift the ink by whole
// pixels. Comparing boxes this way leaves the glyph shapes out of the expectation.
TEST_P(TextPlacement, MovesTheLeftTopRenderingByTheFormatsOffset) {
    const PlacementCase& c = GetParam();
    const QSize size(200, 60);
    const QString text = "Mg q";
    LabelScene reference(size);
    reference.label.ModifyUiStyle(0, 0);
    reference.label.SetText(text);
    const QRect referenceInk = InkBox(reference.Show(), kBlack);

    LabelScene scene(size);
    scene.label.ModifyUiStyle(0, c.bits);
    scene.label.SetText(text);
    const QImage shown = scene.Show();

    const QFontMetrics fm(scene.font);
    const int width = fm.horizontalAdvance(text);
    const int lineHeight = fm.ascent() + fm.descent();
    const int dx = c.centreX ? (size.width() - width) / 2 : c.rightX ? size.width() - width : 0;
    // Each half is truncated on its own. With a line height of 19 this gives 30 - 9 = 21, where
    // (60 - 19) / 2 would give 20 and miss by a pixel.
    const int dy = c.centreY   ? size.height() / 2 - lineHeight / 2
                   : c.bottomY ? size.height() - lineHeight
                               : 0;
    EXPECT_EQ(InkBox(shown, kBlack), referenceInk.translated(dx, dy)) << c.name;
}

const PlacementCase kPlacements[] = {
    {"left, top", UIS_LEFT | UIS_TOP, false, false, false, false},
    {"centred", UIS_CENTER, true, false, false, false},
    {"right", UIS_RIGHT, false, true, false, false},
    {"centre wins over right", UIS_CENTER | UIS_RIGHT, true, false, false, false},
    {"vertical centre needs single line", UIS_VCENTER, false, false, false, false},
    {"bottom needs single line", UIS_BOTTOM, false, false, false, false},
    {"single line, vertically centred", UIS_SINGLELINE | UIS_VCENTER, false, false, true, false},
    {"single line, bottom", UIS_SINGLELINE | UIS_BOTTOM, false, false, false, true},
    {"vertical centre wins over bottom", UIS_SINGLELINE | UIS_VCENTER | UIS_BOTTOM, false, false,
     true, false},
    {"banner: centred both ways on one line", 0x54, true, false, true, false},
    {"right, bottom, single line", UIS_SINGLELINE | UIS_RIGHT | UIS_BOTTOM, false, true, false,
     true},
};

// GoogleTest accepts only letters, digits and underscores in these names and wants each to be
// unique within the suite, so the readable case names go through TestNameOf.
INSTANTIATE_TEST_SUITE_P(Formats, TextPlacement, ::testing::ValuesIn(kPlacements),
                         [](const auto& testInfo) { return TestNameOf(testInfo.param.name); });

// --- Wrapping and clipping ---

TEST_F(UiStaticTest, WordBreakWrapsButASingleLineDoesNot) {
    const QString text = "alpha beta gamma delta epsilon";
    LabelScene wrapped({90, 120});
    wrapped.label.ModifyUiStyle(0, 0);
    wrapped.label.SetText(text);
    LabelScene single({90, 120});
    single.label.ModifyUiStyle(0, UIS_SINGLELINE);
    single.label.SetText(text);

    const QFontMetrics fm(wrapped.font);
    const int lineHeight = fm.ascent() + fm.descent();
    const QRect wrappedInk = InkBox(wrapped.Show(), kBlack);
    const QRect singleInk = InkBox(single.Show(), kBlack);
    // The label's last pixel column is 89. Wrapped ink taller than two lines means the text took
    // at least three, and it stays short of that column, while the single line runs into it.
    EXPECT_GT(wrappedInk.height(), 2 * lineHeight);
    EXPECT_LT(wrappedInk.right(), 89) << "whole words only, none cut at the edge";
    EXPECT_LE(singleInk.height(), lineHeight);
    EXPECT_EQ(singleInk.right(), 89) << "one line, cut off at the edge";
}

TEST_F(UiStaticTest, TooWideTextIsClippedAtBothEdgesWithoutEllipsis) {
    const QString text = "Send Finish, please reset your cooler to flash.";
    LabelScene narrow({100, 40});
    narrow.label.ModifyUiStyle(0, 0x54);
    narrow.label.SetText(text);
    LabelScene wide({1000, 40}, {1100, 80});
    wide.label.ModifyUiStyle(0, 0x54);
    wide.label.SetText(text);

    const int width = QFontMetrics(narrow.font).horizontalAdvance(text);
    // Only a text wider than the label gets a negative start when centred, which is what cuts it
    // at the left as well as at the right.
    ASSERT_GT(width, 100);
    // Where the narrow label's left edge falls in the wide one, by the centring rule.
    const int offset = (1000 - width) / 2 - (100 - width) / 2;
    // A text 340 wide starts at 330 in the wide label and at -120 in the narrow one, so the offset
    // is 450. At 341 the starts are 329 and -120 and the offset is 449, which is why the two
    // halves are not folded into one expression. An ellipsis would break the equality.
    const QImage narrowShown = narrow.Show();
    EXPECT_EQ(narrowShown, wide.Show().copy(offset, 0, 100, 40));
    const QRect ink = InkBox(narrowShown, kBlack);
    EXPECT_EQ(ink.left(), 0);
    EXPECT_EQ(ink.right(), 99);
}

TEST_F(UiStaticTest, BannerFormatShowsAmpersandsAndExpandsTabs) {
    LabelScene scene({300, 40});
    scene.label.ModifyUiStyle(0, 0x54);
    scene.label.SetText("R&D\tfan");
    const QImage shown = scene.Show();

    // The same line drawn without the no-prefix flag needs "&&" for one literal "&".
    QImage expected(shown.size(), QImage::Format_RGB32);
    // Comparing QImages also compares size and format, so this image must match the screen image
    // in both, and its background must match the label's black fill.
    expected.fill(kBlack);
    QPainter p(&expected);
    p.setFont(scene.font);
    p.setPen(Qt::white);
    UiDrawText(&p, "R&&D\tfan", expected.rect(), 0x875 & ~DT_NOPREFIX);
    p.end();
    EXPECT_EQ(shown, expected);

    const QFontMetrics fm(scene.font);
    // A tab stop is eight average character widths, and "R&D" is narrower than that, so "fan"
    // starts at the first stop. With an average of 8 and "fan" 24 wide, the line is 88 wide,
    // starts at 106 and has "fan" from 170 on.
    const int tab = 8 * fm.averageCharWidth();
    const int lineWidth = tab + fm.horizontalAdvance("fan");
    EXPECT_GE(InkBox(shown, kBlack).right(), (300 - lineWidth) / 2 + tab);
}

// --- Pixels: fill, bitmap, text ---

// Every pixel is black, orange, or an anti-aliased blend of the two; returns the orange ones.
int ExpectOrangeOnBlack(const QImage& image) {
    int orange = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            orange += c == kOrange ? 1 : 0;
            EXPECT_EQ(c.blue(), 0) << x << "," << y;
            // A blend keeps the ratio of the two channels: red 128 calls for green 50.2. The
            // tolerance of 2 absorbs rounding in the blending.
            EXPECT_NEAR(c.green(), c.red() * 100.0 / 255, 2) << x << "," << y;
        }
    }
    return orange;
}

TEST_F(UiStaticTest, TextColourOnFillColour) {
    LabelScene scene({120, 40});
    scene.font = TestFont(23, true);
    scene.label.m_crText = RGB(255, 100, 0);
    scene.label.ModifyUiStyle(0, 0x54);
    scene.label.SetText("Firmware");
    EXPECT_GT(ExpectOrangeOnBlack(scene.Show()), 50);
}

TEST_F(UiStaticTest, TextWithoutColourTakesTheWidgetsForeground) {
    LabelScene scene({120, 40});
    scene.font = TestFont(23, true);
    // With no colour set, the pen has to come from the palette's WindowText, which is why the
    // check looks for exactly that green.
    scene.label.m_crText = CLR_NONE;
    QPalette pal = scene.label.palette();
    pal.setColor(QPalette::WindowText, kGreen);
    scene.label.setPalette(pal);
    scene.label.SetText("Firmware");
    EXPECT_GT(BoxOf(scene.Show(), kGreen).width(), 40);
}

TEST_F(UiStaticTest, EmptyTextDrawsFillOnly) {
    LabelScene scene({60, 30});
    scene.label.m_crFill = RGB(0, 0, 210);
    const QImage shown = scene.Show();
    EXPECT_EQ(BoxOf(shown, kBlue), shown.rect());
}

constexpr UINT kQuadrants = 301; // 2 x 2: magenta, green / blue, magenta
constexpr UINT kBanner = 302;    // 480 x 82, black
// No test adds a bitmap under this id.
constexpr UINT kMissing = 399;

struct BitmapCase {
    const char* name;
    COLORREF crKey;
    COLORREF crFill;
    std::vector<std::pair<QPoint, QColor>> expected; // 40 x 30 label on a red host
};

void PrintTo(const BitmapCase& c, std::ostream* out) {
    *out << c.name;
}

class LabelBitmap : public UiStaticTest, public ::testing::WithParamInterface<BitmapCase> {};

TEST_P(LabelBitmap, IsDrawnAtItsOwnSizeWithKeyPixelsLeftOut) {
    const BitmapCase& c = GetParam();
    Bitmaps bitmaps;
    QImage quadrants(2, 2, QImage::Format_RGB888);
    quadrants.setPixelColor(0, 0, kMagenta);
    quadrants.setPixelColor(1, 0, kGreen);
    quadrants.setPixelColor(0, 1, kBlue);
    quadrants.setPixelColor(1, 1, kMagenta);
    bitmaps.Add(kQuadrants, quadrants);
    Host host(kRed);
    Counted<CUiStatic> label;
    label.CreateUi(&host, 1000, QRect(20, 20, 40, 30), WS_VISIBLE);
    // Set after CreateUi, so the label keeps its 40 x 30 rectangle and the 2 x 2 bitmap covers
    // only a corner. CreateFromParam would have shrunk the label to the bitmap.
    label.m_nBitmap = kQuadrants;
    label.m_crBitmapKey = c.crKey;
    label.m_crFill = c.crFill;
    ShowAndWait(host);
    label.WaitForPaint(0);
    const QImage shown = ScreenImage(host).copy(label.geometry());
    for (const auto& [at, colour] : c.expected) {
        EXPECT_EQ(shown.pixelColor(at), colour) << c.name << " at " << at.x() << "," << at.y();
    }
}

// The point (5, 5) lies outside the bitmap and shows what is behind it. Were the bitmap stretched
// to 40 x 30, each quadrant would be 20 x 15 and that point would be magenta.
const BitmapCase kBitmapCases[] = {
    {"unkeyed",
     CLR_NONE,
     CLR_NONE,
     {{{0, 0}, kMagenta}, {{1, 0}, kGreen}, {{0, 1}, kBlue}, {{1, 1}, kMagenta}, {{5, 5}, kRed}}},
    {"keyed over the snapshot, not stretched",
     RGB(255, 0, 255),
     CLR_NONE,
     {{{0, 0}, kRed}, {{1, 0}, kGreen}, {{0, 1}, kBlue}, {{1, 1}, kRed}, {{5, 5}, kRed}}},
    {"keyed over the fill",
     RGB(255, 0, 255),
     RGB(0, 0, 0),
     {{{0, 0}, kBlack}, {{1, 0}, kGreen}, {{0, 1}, kBlue}, {{1, 1}, kBlack}, {{39, 29}, kBlack}}},
};

INSTANTIATE_TEST_SUITE_P(Bitmaps, LabelBitmap, ::testing::ValuesIn(kBitmapCases),
                         [](const auto& testInfo) { return TestNameOf(testInfo.param.name); });

// An unkeyed bitmap covering the label hides whatever lies beneath: the paint takes no
// snapshot of it (rendering the parent and the siblings below) and shows the bitmap alone. A
// keyed one lets the snapshot through.
TEST_F(UiStaticTest, OnlyALabelItsBitmapLeavesSeeThroughTakesASnapshot) {
    for (const COLORREF key : {CLR_NONE, RGB(0, 0, 0)}) {
        SCOPED_TRACE(key == CLR_NONE ? "unkeyed" : "keyed");
        Bitmaps bitmaps;
        QImage quadrants(2, 2, QImage::Format_RGB888);
        quadrants.fill(kBlue);
        // The one black pixel is the one the second key leaves out, so it shows black when unkeyed
        // and the red host when keyed.
        quadrants.setPixelColor(1, 1, kBlack);
        bitmaps.Add(kQuadrants, quadrants);
        Host host(kRed);
        Counted<CUiStatic> label;
        // Creation from a record sizes the label to the 2 x 2 bitmap, so the bitmap covers all of
        // it.
        label.CreateFromParam(
            CUiStaticParam(&host, 20, 20, 60, 50, "", kQuadrants, key, WS_CHILD | WS_VISIBLE));
        ShowAndWait(host);
        label.WaitForPaint(0);
        const QImage shown = ScreenImage(host).copy(label.geometry());
        EXPECT_EQ(label.GetBackgroundSnapshot().isNull(), key == CLR_NONE);
        EXPECT_EQ(shown.pixelColor(0, 0), kBlue);
        EXPECT_EQ(shown.pixelColor(1, 1), key == CLR_NONE ? kBlack : kRed);
    }
}

// --- Reading a bitmap file ---

struct BmpCase {
    const char* name;
    int width;
    int height; // negative: the rows top-down
    int bitsPerPixel;
    int compression;
    int cutBytes; // taken off the end of the pixels
};

void PrintTo(const BmpCase& c, std::ostream* out) {
    *out << c.name;
}

// A BMP with a colour of its own for every pixel, and a grey palette when it has one.
QByteArray BmpBytes(const BmpCase& c) {
    // Writes the lowest byte first, as BMP fields are stored: 2835 (0x0B13) in four bytes becomes
    // 13 0B 00 00.
    const auto put = [](QByteArray& out, quint32 value, int bytes) {
        for (int index = 0; index < bytes; ++index)
            out.append(static_cast<char>(value >> (8 * index) & 0xFF));
    };
    const int rows = std::abs(c.height);
    // Rows are padded to a multiple of four bytes. Three 24-bit pixels take 9 bytes and give (72 +
    // 31) / 32 * 4 = 12; four pixels fill 12 exactly.
    const int stride = (c.width * c.bitsPerPixel + 31) / 32 * 4;
    // Eight bits give 4 << 8 = 1024 bytes, 256 entries of four bytes each. A 24-bit image has no
    // palette.
    const int paletteBytes = c.bitsPerPixel <= 8 ? 4 << c.bitsPerPixel : 0;
    QByteArray pixels;
    for (int row = 0; row < rows; ++row) {
        QByteArray line(stride, '\0');
        for (int x = 0; x < c.width; ++x) {
            if (c.bitsPerPixel == 24) {
                // The bytes are in BMP order: blue, green, red. Blue follows the column and green
                // the row, so swapped channels, flipped rows or a wrong stride all change the
                // result.
                line[x * 3] = static_cast<char>(40 * x + 3);
                line[x * 3 + 1] = static_cast<char>(60 * row + 7);
                line[x * 3 + 2] = static_cast<char>(90 + x * row);
            } else {
                line[x] = static_cast<char>(x + row);
            }
        }
        pixels += line;
    }
    // Cut before the header is written, so the sizes stored there match the bytes present. Only
    // width and height tell that pixels are missing.
    pixels.chop(c.cutBytes);
    QByteArray file("BM");
    const int offset = 14 + 40 + paletteBytes;
    put(file, offset + pixels.size(), 4);
    put(file, 0, 4);
    put(file, offset, 4);
    // The fields of the 40-byte info header in file order. A negative height wraps to its two's
    // complement, the form that marks top-down rows. The two resolutions differ, so mixing up X
    // and Y would be noticed.
    for (const auto& [value, bytes] :
         std::initializer_list<std::pair<quint32, int>>{{40, 4},
                                                        {static_cast<quint32>(c.width), 4},
                                                        {static_cast<quint32>(c.height), 4},
                                                        {1, 2},
                                                        {static_cast<quint32>(c.bitsPerPixel), 2},
                                                        {static_cast<quint32>(c.compression), 4},
                                                        {static_cast<quint32>(pixels.size()), 4},
                                                        {2835, 4},
                                                        {3780, 4},
                                                        {0, 4},
                                                        {0, 4}})
        put(file, value, bytes);
    // Entry 5 of 256 becomes the grey 0x050505. Without a palette the loop body never runs, so its
    // divisor is never evaluated.
    for (int entry = 0; entry < paletteBytes / 4; ++entry)
        put(file, 0x010101u * static_cast<quint32>(entry * 255 / (paletteBytes / 4 - 1)), 4);
    return file + pixels;
}

class BitmapFile : public UiStaticTest, public ::testing::WithParamInterface<BmpCase> {};

// Every BMP reads as Qt's own reader reads it: an uncompressed 24-bit one without that reader.
TEST_P(BitmapFile, ReadsAsQtsReaderReadsIt) {
    const BmpCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bitmap.bmp"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(BmpBytes(c));
    file.close();
    QImageReader reader(path, "bmp");
    // Keeps the reader to the BMP handler named above instead of letting it pick one by the file's
    // content.
    reader.setAutoDetectImageFormat(false);
    const QImage expected = reader.read();
    const QImage read = UiReadImage(path);
    EXPECT_EQ(read.format(), expected.format());
    EXPECT_EQ(read, expected);
    // Comparing images does not cover their resolution, so it is checked separately.
    EXPECT_EQ(read.dotsPerMeterX(), expected.dotsPerMeterX());
    EXPECT_EQ(read.dotsPerMeterY(), expected.dotsPerMeterY());
}

// The last case declares RLE8 for 24-bit pixels. Whatever Qt's reader makes of that, even a null
// image, is what UiReadImage must return.
const BmpCase kBmpCases[] = {
    {"bottom-up rows padded to four bytes", 3, 2, 24, 0, 0},
    {"rows without padding", 4, 3, 24, 0, 0},
    {"top-down rows", 2, -3, 24, 0, 0},
    {"one pixel", 1, 1, 24, 0, 0},
    {"eight bits with a palette", 5, 2, 8, 0, 0},
    {"compressed", 4, 2, 24, 1, 0},
};

INSTANTIATE_TEST_SUITE_P(Bitmaps, BitmapFile, ::testing::ValuesIn(kBmpCases),
                         [](const auto& testInfo) { return TestNameOf(testInfo.param.name); });

// Left to Qt's reader, which reads the rows there are; the others hold whatever its new image's
// memory held, so only the image's shape is compared.
TEST_F(UiStaticTest, ABitmapWithItsPixelsCutShortIsLeftToQtsReader) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cut.bmp"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Three pixels give rows of 12 bytes, four rows 48. Taking off 5 leaves three whole rows and 7
    // bytes of the fourth, fewer than the 9 its pixels need, so the cut goes beyond the padding.
    file.write(BmpBytes({"pixels cut short", 3, 4, 24, 0, 5}));
    file.close();
    QImageReader reader(path, "bmp");
    reader.setAutoDetectImageFormat(false);
    const QImage expected = reader.read();
    const QImage read = UiReadImage(path);
    EXPECT_EQ(read.size(), expected.size());
    EXPECT_EQ(read.format(), expected.format());
}

// --- Creation from a record ---

TEST_F(UiStaticTest, CreateFromParamSizesToTheBitmapKeepingTheTopLeft) {
    Bitmaps bitmaps;
    bitmaps.Add(kBanner, QSize(480, 82), kBlack);
    Host host(kRed, {600, 200});
    CUiStatic label;
    label.CreateFromParam(CUiStaticParam(&host, 7, 5, 327, 88, "hello", kBanner, RGB(1, 2, 3),
                                         WS_CHILD | WS_VISIBLE));
    // The record's four numbers are left, top, right and bottom, so it asks for 320 x 83. The
    // bitmap's 480 x 82 replaces that size and the corner stays. The id 1000 comes without being
    // passed.
    EXPECT_EQ(label.geometry(), QRect(7, 5, 480, 82));
    EXPECT_EQ(label.GetDlgCtrlID(), 1000u);
    EXPECT_EQ(label.m_nBitmap, kBanner);
    EXPECT_EQ(label.m_crBitmapKey, RGB(1, 2, 3));
    EXPECT_EQ(label.GetText(), "hello");
    EXPECT_TRUE(label.isVisibleTo(&host));
}

TEST_F(UiStaticTest, CreateFromParamWithoutBitmapKeepsTheRectangleAndIgnoresTheKey) {
    Host host(kRed);
    CUiStatic label;
    label.CreateFromParam(
        CUiStaticParam(&host, 3, 4, 103, 34, "text", 0, RGB(9, 9, 9), WS_CHILD | WS_VISIBLE));
    EXPECT_EQ(label.geometry(), QRect(3, 4, 100, 30));
    EXPECT_EQ(label.m_nBitmap, 0u);
    // The key given in the record is dropped, since there is no bitmap for it to apply to.
    EXPECT_EQ(label.m_crBitmapKey, CLR_NONE);
    EXPECT_EQ(label.GetText(), "text");
}

TEST_F(UiStaticTest, CreateFromParamWithAMissingBitmapKeepsTheRectangle) {
    Host host(kRed);
    CUiStatic label;
    label.CreateFromParam(
        CUiStaticParam(&host, 0, 0, 50, 20, "", kMissing, CLR_NONE, WS_CHILD | WS_VISIBLE));
    EXPECT_EQ(label.geometry(), QRect(0, 0, 50, 20));
    // The id is kept even though no bitmap was found for it.
    EXPECT_EQ(label.m_nBitmap, kMissing);
}

// --- Text changes ---

TEST_F(UiStaticTest, SetTextRepaintsFromTheSnapshotWithoutTheOldText) {
    LabelScene scene({200, 40});
    scene.label.m_crFill = CLR_NONE; // the snapshot itself shows beneath the text
    scene.label.SetText("WWWWWWWW");
    const QRect wideInk = InkBox(scene.Show(), kRed);
    const qint64 snapshot = scene.label.GetBackgroundSnapshot().cacheKey();

    // Read before the change, so a paint that follows at once is still counted as new.
    int paints = scene.label.paints;
    scene.label.SetText("i");
    scene.label.WaitForPaint(paints);
    const QRect narrowInk = InkBox(scene.Shown(), kRed);
    // Old text left beneath the new would keep the ink as wide as the eight W's.
    EXPECT_LT(narrowInk.width(), wideInk.width() / 4);
    EXPECT_EQ(scene.label.GetBackgroundSnapshot().cacheKey(), snapshot);

    paints = scene.label.paints;
    scene.label.SetText("i");
    scene.label.WaitForPaint(paints); // an unchanged text repaints too
    EXPECT_EQ(scene.label.GetBackgroundSnapshot().cacheKey(), snapshot);
}

TEST_F(UiStaticTest, ParentThatHandsTheLabelItsTextWhilePaintingComesToRest) {
    // The dialog's paint handler gives the banner its text; the banner's first paint renders
    // the dialog for its snapshot, which runs that handler once more.
    Host host(kRed);
    Counted<CUiStatic> label;
    label.CreateUi(&host, 1000, QRect(10, 10, 150, 40), WS_VISIBLE);
    label.m_crText = RGB(255, 100, 0);
    // Bold, as the banner's: a thin stroke of the default font has no pixel in the text's own
    // colour where Qt blends the glyphs' edges with the background (Qt 6.8 does).
    const QFont font = TestFont(23, true);
    label.m_pFont = &font;
    int hostPaints = 0;
    host.paint = [&](QPainter&) {
        // The text differs on every run, and each SetText asks for another label paint. If that
        // paint rendered the host again, the two would keep each other going for ever.
        ++hostPaints;
        label.SetText(QString("Status %1").arg(hostPaints));
    };
    ShowAndWait(host);
    label.WaitForPaint(0);
    // The first wait lets the follow-up paints finish. Both counts must then stand still for
    // another 200 ms.
    QTest::qWait(100);
    const int labelPaints = label.paints;
    const int parentPaints = hostPaints;
    QTest::qWait(200);
    EXPECT_EQ(label.paints, labelPaints);
    EXPECT_EQ(hostPaints, parentPaints);
    EXPECT_FALSE(BoxOf(ScreenImage(host).copy(label.geometry()), kOrange).isEmpty());
}

// --- Mouse ---

class Recorder : public QWidget {
public:
    // With tracking on, moves arrive without a button held down.
    explicit Recorder(QWidget* parent) : QWidget(parent) { setMouseTracking(true); }
    int presses = 0;
    int moves = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
    void mouseMoveEvent(QMouseEvent*) override { ++moves; }
};

TEST_F(UiStaticTest, MouseInputGoesToWhatLiesBeneathTheLabel) {
    Host host(kRed);
    Recorder beneath(&host);
    beneath.setGeometry(0, 0, 200, 120);
    CUiStatic label;
    label.CreateUi(&host, 1000, QRect(20, 20, 100, 50), WS_VISIBLE);
    PlainControl opaque; // a plain control takes the mouse, so the check below can fail
    opaque.CreateUi(&host, 1001, QRect(130, 20, 50, 50), WS_VISIBLE);
    ShowAndWait(host);

    // The label was created after the recorder and lies above it at this point, yet childAt passes
    // over it, as Qt does for widgets that are transparent to the mouse.
    EXPECT_EQ(host.childAt(QPoint(50, 40)), &beneath);
    EXPECT_EQ(host.childAt(QPoint(150, 40)), &opaque);
    // The events go to the window, not to a widget, so Qt itself chooses the receiver.
    QTest::mouseMove(host.windowHandle(), QPoint(40, 30));
    QTest::mouseMove(host.windowHandle(), QPoint(60, 45));
    QTest::mouseClick(host.windowHandle(), Qt::LeftButton, {}, QPoint(60, 45));
    EXPECT_EQ(beneath.presses, 1);
    EXPECT_GE(beneath.moves, 1);
}

// --- The status banner as the program builds it ---

struct BannerShot {
    explicit BannerShot(const QString& text) : host(QColor(240, 240, 240), {480, 109}) {
        // Has to be added before CreateFromParam, which reads the bitmap's size. The record asks
        // for 83 rows and the label ends up with 82, leaving the host visible from row 82 down.
        bitmaps.Add(kBanner, QSize(480, 82), kBlack);
        label.CreateFromParam(
            CUiStaticParam(&host, 0, 0, 480, 83, "", kBanner, CLR_NONE, 0x50000000));
        label.m_pFont = &font;
        label.m_crText = RGB(255, 100, 0);
        label.ModifyUiStyle(0, 0x54);
        label.SetText(text);
    }
    QImage Show(const char* fileName) {
        ShowAndWait(host);
        label.WaitForPaint(0);
        QImage window = ScreenImage(host);
        // The saved picture is for looking at; the checks use the returned image, and the result
        // of saving is not tested.
        window.save(QDir(ORVIK_UI_SHOT_DIR).filePath(fileName));
        return window;
    }
    Bitmaps bitmaps;
    QFont font = TestFont(23, true);
    Host host;
    Counted<CUiStatic> label;
};

TEST_F(UiStaticTest, BannerShowsOrangeBoldTextCentredOnBlack) {
    BannerShot banner("Flash firmware F1.5 to F1.6");
    const QImage window = banner.Show("ui_banner.png");
    EXPECT_EQ(banner.label.geometry(), QRect(0, 0, 480, 82));
    const QImage shown = window.copy(0, 0, 480, 82);
    const QRect orange = BoxOf(shown, kOrange);
    ASSERT_FALSE(orange.isEmpty());
    // The label's middle is (240, 41). The tolerances are there because the centring places the
    // text's advance width and line height, while the ink fills that box unevenly.
    EXPECT_NEAR(orange.center().x(), 240, 3);
    EXPECT_NEAR(orange.center().y(), 41, 4);
    EXPECT_GT(ExpectOrangeOnBlack(shown), 200);
    EXPECT_EQ(window.pixelColor(10, 100), QColor(240, 240, 240)) << "below the banner";
}

TEST_F(UiStaticTest, BannerCutsATooLongTextAtItsEdges) {
    BannerShot banner("Send Finish, please reset your cooler to flash. Really, please do.");
    const QImage shown = banner.Show("ui_banner_clipped.png").copy(0, 0, 480, 82);
    const QRect ink = InkBox(shown, kBlack);
    EXPECT_EQ(ink.left(), 0);
    EXPECT_EQ(ink.right(), 479);
    EXPECT_LT(ink.height(), 30) << "one line";
}

} // namespace
