// What the user sees of the status banner.
#include "AppTestSupport.h"

#include "StatusMessage.h"

#include <QAccessible>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <UiText.h>

#include <utility>

namespace apptest {
namespace {

const QRgb kOrange = qRgb(255, 100, 0);

// Screenshots land beside the test program's build folder.
void SaveShot(const QImage& image, const char* name) {
    image.save(QString::fromLatin1(ORVIK_APP_SHOT_DIR "/%1.png").arg(name));
}

// Orange text blended onto black: every channel a share of the orange.
bool IsOrangeOnBlack(QRgb pixel) {
    // The green expected for a given red is r * 100 / 255, give or take one for rounding. A
    // half-covered edge pixel with red 128 gives 50, so green 49 to 51 passes; black gives 0 and
    // full orange 100.
    const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
    return b == 0 && std::abs(g - r * 100 / 255) <= 1;
}

TEST_F(AppTest, BannerIsOrangeTextOnBlackAtTheTopLeft) {
    // The cooler must be on the bus before the dialog is shown, because showing it runs the first
    // device check, which sets this text.
    AddCooler(1, 5);
    ShowDialog();
    ASSERT_EQ(Status(), "Flash firmware F1.5 to F1.6");
    EXPECT_EQ(m_dialog->size(), QSize(480, 109));
    EXPECT_EQ(m_dialog->Banner().geometry(), QRect(0, 0, 480, 82));

    const QImage shot = m_dialog->grab().toImage().convertToFormat(QImage::Format_RGB32);
    SaveShot(shot, "app_dialog_banner");
    // The bounds start inside out, so the first text pixel sets all four. Only fully covered
    // pixels count as orange, while blended edges still widen the bounds.
    int orange = 0, black = 0, left = 480, right = -1, top = 82, bottom = -1;
    for (int y = 0; y < 82; ++y) {
        for (int x = 0; x < 480; ++x) {
            const QRgb pixel = shot.pixel(x, y);
            ASSERT_TRUE(IsOrangeOnBlack(pixel)) << x << "," << y << " " << std::hex << pixel;
            if (pixel == kOrange)
                ++orange;
            if (qRed(pixel) == 0) {
                ++black;
                continue;
            }
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    EXPECT_GT(orange, 300);
    // Three quarters of the 39360 banner pixels is 29520, so the text may cover no more than a
    // quarter.
    EXPECT_GT(black, 480 * 82 * 3 / 4);
    // One line, centred both ways.
    EXPECT_NEAR((left + right) / 2.0, 239.5, 2.0);
    // Rows 0 to 81 have their middle at 40.5. The vertical tolerance is wider because the font's
    // cell is centred, not the ink, which depends on the letters in the text.
    EXPECT_NEAR((top + bottom) / 2.0, 40.5, 4.0);
    EXPECT_LT(bottom - top, 26);
    // Beneath the banner: the placeholder's black frame, then the dialog's own background.
    EXPECT_EQ(shot.pixel(240, 82), qRgb(0, 0, 0));
    // Column 240 falls in the gap between the buttons, which cover columns 161 to 235 and 242 to
    // 316, so the pixel shows the dialog itself.
    EXPECT_EQ(QColor(shot.pixel(240, 90)), m_dialog->palette().color(QPalette::Window));
}

TEST_F(AppTest, BannerFontIsBoldArialWithA26PixelCell) {
    ShowDialog();
    const QFont* font = m_dialog->Banner().m_pFont;
    ASSERT_NE(font, nullptr);
    const QFontMetrics metrics(*font);
    const StatusMessage message = MakeStatusMessage("");
    // The heights are not 26 scaled up, which would give 39 at 144 DPI. They agree with 20 * dpi /
    // 72 rounded down: 26.67 gives 26, 33.33 gives 33, and 144 DPI gives exactly 40.
    for (const auto& [dpi, cell] : {std::pair{96, 26}, {120, 33}, {144, 40}})
        EXPECT_EQ(MakeLogFont(message, dpi).lfHeight, cell) << dpi << " DPI";
    EXPECT_EQ(MakeLogFont(message, 96).lfWeight, FW_BOLD);
    EXPECT_EQ(MakeLogFont(message, 96).lfItalic, 0);
    EXPECT_EQ(QString::fromUtf16(MakeLogFont(message, 96).lfFaceName), "Arial");
    // The cell is ascent plus descent, which is larger than the pixel size: a 26 pixel cell holds
    // a 23 pixel font.
    EXPECT_EQ(metrics.ascent() + metrics.descent(), 26);
    EXPECT_EQ(font->pixelSize(), 23);
    EXPECT_EQ(font->weight(), QFont::Bold);
    EXPECT_FALSE(font->italic());
    // QFontInfo reports the font actually matched, not the one requested, so this needs Liberation
    // Sans installed to stand in for Arial.
    EXPECT_EQ(QFontInfo(*font).family(), "Liberation Sans");
}

// Measured down from the cell, one size at a time, as the font mapper picks it.
int LargestSizeWhoseCellFits(QFont font, int cell) {
    // Going down from the cell height, the first size that fits is the largest. For a cell of 1
    // the loop does not run and the answer is 1, the smallest size tried.
    for (int size = cell; size > 1; --size) {
        font.setPixelSize(size);
        const QFontMetrics metrics(font);
        if (metrics.ascent() + metrics.descent() <= cell)
            return size;
    }
    return 1;
}

TEST_F(AppTest, BannerFontIsTheLargestSizeWhoseCellFits) {
    LogFont logFont = MakeLogFont(MakeStatusMessage(""), 96);
    // Covers the tiny cells where rounding matters most, neighbours such as 26 and 27, and the 33
    // and 40 pixel cells of 120 and 144 DPI.
    for (const int cell : {1, 2, 3, 9, 13, 23, 26, 27, 33, 40, 64}) {
        logFont.lfHeight = cell;
        const QFont font = CreateFontIndirect(logFont);
        EXPECT_EQ(font.pixelSize(), LargestSizeWhoseCellFits(font, cell)) << cell << " px cell";
    }
}

struct InkBox {
    int left = 480, right = -1;
};

// Where the banner has text on it, from a grab of the dialog.
InkBox InkOf(const QImage& shot) {
    InkBox box;
    for (int y = 0; y < 82; ++y) {
        for (int x = 0; x < 480; ++x) {
            // Red is the strongest channel of the orange, so testing it alone finds even faint
            // edge pixels.
            if (qRed(shot.pixel(x, y)) != 0) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
            }
        }
    }
    return box;
}

QImage Grab(QWidget& widget) {
    // One fixed format lets pixels be compared with qRgb values, and whole images with each other,
    // since QImage equality also depends on the format.
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TEST_F(AppTest, TextsWiderThanTheBannerShrinkToFitWhole) {
    ShowDialog();
    const QFont banner = CreateFontIndirect(MakeLogFont(MakeStatusMessage(""), 96));
    for (const char* text : {"Send Finish, please reset your cooler to flash.",
                             "SD Card was not found or space not enough."}) {
        SCOPED_TRACE(text);
        // Guards the test itself: a text that fitted at full size would prove nothing about
        // shrinking.
        ASSERT_GT(QFontMetrics(banner).horizontalAdvance(text), 480) << "wider than the banner";
        SetStatus(*m_dialog, text);
        const QImage shot = Grab(*m_dialog);
        // Both texts begin with "S", so the second letter picks the file name.
        SaveShot(shot, text[0] == 'S' && text[1] == 'e' ? "app_banner_finish" : "app_banner_sd");
        const InkBox ink = InkOf(shot);
        // Half the margin is allowed for, because a glyph's ink may reach slightly beyond the
        // advance width that the fitting measures.
        EXPECT_GE(ink.left, Dialog::kBannerShrinkMargin / 2) << "the first letter whole";
        EXPECT_LE(ink.right, 479 - Dialog::kBannerShrinkMargin / 2) << "the last letter whole";
        // The largest size that fits between the margins: one pixel more would not.
        const QFont* used = m_dialog->Banner().m_pFont;
        ASSERT_NE(used, nullptr);
        EXPECT_LT(used->pixelSize(), banner.pixelSize());
        EXPECT_EQ(used->family(), banner.family());
        EXPECT_EQ(used->weight(), banner.weight());
        QFont larger = *used;
        larger.setPixelSize(used->pixelSize() + 1);
        EXPECT_GT(QFontMetrics(larger).horizontalAdvance(text),
                  480 - 2 * Dialog::kBannerShrinkMargin);
    }
}

// The cooler back from its reset with its old firmware: the window says the package was not
// installed, whole on the banner, and "Begin" may try again.
TEST_F(AppTest, TheCoolerBackWithItsOldFirmwareSaysThePackageWasNotInstalled) {
    const auto cooler = AddCooler(1, 5);
    cooler->SetInstallFails(true);
    ShowDialog();
    WritePackage(253 * 20);
    ClickBegin();
    ASSERT_TRUE(WaitForJobEnd());
    // The end of the job and its last text are awaited separately, so the test does not depend on
    // the text being on the banner when the job stops running.
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return Status() == "Send Finish, please reset your cooler to flash."; }, 5000));
    // One record serves for both removal and arrival, so the two notifications name the same
    // interface path.
    const DeviceBroadcastInterface record = InterfaceRecord("1044:7A4D");
    m_bus.Device(0).Unplug();
    m_dialog->OnDeviceChange(DBT_DEVICEREMOVECOMPLETE, Data(record));
    // The bus changes before the dialog is told, as with the unplugging above: the arrival makes
    // the dialog check the cooler, which must already be back and answering with F1.5.
    OrvikSim::ResetCooler(m_bus, m_bus.Device(0), cooler);
    m_dialog->OnDeviceChange(DBT_DEVICEARRIVAL, Data(record));
    const char text[] = "The cooler still runs F1.5: the package was not installed.";
    EXPECT_EQ(Status(), text);
    EXPECT_TRUE(Begin().isEnabled());
    ExpectShowsTheLogicsView();
    const QImage shot = Grab(*m_dialog);
    SaveShot(shot, "app_banner_not_installed");
    const InkBox ink = InkOf(shot);
    EXPECT_GE(ink.left, Dialog::kBannerShrinkMargin / 2) << "the first letter whole";
    EXPECT_LE(ink.right, 479 - Dialog::kBannerShrinkMargin / 2) << "the last letter whole";
}

TEST_F(AppTest, TheCoolerAccessTextsFitTheBannerAtFullSize) {
    ShowDialog();
    const QFont banner = CreateFontIndirect(MakeLogFont(MakeStatusMessage(""), 96));
    for (const char* text : {Flow::kTextNoPermission, Flow::kTextBusy}) {
        SCOPED_TRACE(text);
        // Checked first, so that a failure tells a text that has grown too long from a banner that
        // shrinks without need.
        EXPECT_LT(QFontMetrics(banner).horizontalAdvance(text), 480);
        SetStatus(*m_dialog, text);
        ASSERT_NE(m_dialog->Banner().m_pFont, nullptr);
        EXPECT_EQ(m_dialog->Banner().m_pFont->pixelSize(), banner.pixelSize()) << "not shrunk";
    }
}

TEST_F(AppTest, ATextThatFitsIsDrawnExactlyAsBefore) {
    AddCooler(1, 5);
    ShowDialog();
    // The long text shrinks the font first, so the comparison also proves that the next text gets
    // the full size back.
    SetStatus(*m_dialog, "Send Finish, please reset your cooler to flash.");
    SetStatus(*m_dialog, "Flash firmware F1.5 to F1.6");
    const QImage shot = Grab(*m_dialog).copy(0, 0, 480, 82);

    QImage expected(480, 82, QImage::Format_RGB32);
    expected.fill(Qt::black);
    QPainter painter(&expected);
    painter.setFont(CreateFontIndirect(MakeLogFont(MakeStatusMessage(""), 96)));
    painter.setPen(QColor(kOrange));
    // Drawn with the banner's own format flags, so the comparison checks font, colour, rectangle
    // and leftovers of the earlier text, but not the choice of flags.
    UiDrawText(&painter, "Flash firmware F1.5 to F1.6", QRect(0, 0, 480, 82),
               m_dialog->Banner().GetDrawFormat());
    // Painting has to be finished before the image is compared.
    painter.end();
    EXPECT_EQ(shot, expected);
}

TEST_F(AppTest, StatusWhileMinimisedShowsAfterTheRestore) {
    ShowDialog();
    ASSERT_EQ(Status(), kNoDevice);
    m_dialog->showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([this] { return m_dialog->isMinimized(); }));

    SetStatus(*m_dialog, "Firmware was newest.");
    // The banner keeps its old text while minimised; the new one is held back until the window is
    // restored.
    EXPECT_EQ(Status(), kNoDevice);

    m_dialog->showNormal();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !m_dialog->isMinimized(); }));
    // Waits with the event loop running, as the held text need not appear at the very moment the
    // window stops being minimised.
    EXPECT_TRUE(QTest::qWaitFor([this] { return Status() == kNewest; }));
}

TEST_F(AppTest, AssistiveTechnologyReadsTheBannerAsTheStatus) {
    ShowDialog();
    QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(m_dialog.get());
    ASSERT_NE(dialog, nullptr);
    QAccessibleInterface* status = nullptr;
    // Looks the banner up by its accessible name, as a screen reader would meet it, and only then
    // checks that the object found is the banner.
    for (int i = 0; i < dialog->childCount(); ++i) {
        if (dialog->child(i)->text(QAccessible::Name) == "Status")
            status = dialog->child(i);
    }
    ASSERT_NE(status, nullptr) << "no child of the dialog is named \"Status\"";
    EXPECT_EQ(status->object(), &m_dialog->Banner());
    EXPECT_EQ(status->role(), QAccessible::StatusBar);
    EXPECT_EQ(status->text(QAccessible::Description), kNoDevice);

    AddCooler(1, 5);
    const DeviceBroadcastInterface arrival = InterfaceRecord("1044:7A4D");
    // Adding the cooler to the bus does not notify the dialog; this call does.
    m_dialog->OnDeviceChange(DBT_DEVICEARRIVAL, Data(arrival));
    // The interface obtained earlier is asked again, so the description must follow the banner's
    // current text while the name stays fixed.
    EXPECT_EQ(status->text(QAccessible::Description), "Flash firmware F1.5 to F1.6");
    EXPECT_EQ(status->text(QAccessible::Name), "Status");
}

} // namespace
} // namespace apptest
