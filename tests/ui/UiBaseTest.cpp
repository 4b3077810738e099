/*
 * Tests how CUiBase controls take and paint their background, and how they handle style bits,
 * creation and messages to the parent. The background tests set up a control on a Host, show the
 * host, wait for a paint, and then compare single pixels of the snapshot or the screen with
 * expected Samples. Two parameterized fixtures run from tables: one varies what lies beneath the
 * control, the other its bitmap, brush and colour. The message tests call the control's handlers
 * directly and read what RecordingParent noted.
 */
#include "UiTestSupport.h"

#include <QBrush>

#include <optional>
#include <ostream>
#include <vector>

using namespace uitest;

namespace {

const QColor kYellow(230, 230, 0);

using UiBaseTest = ::testing::Test;

struct Sample {
    QPoint at; // in the control's coordinates
    QColor color;
};

// Failures here are not fatal, so one run reports each wrong pixel of a case together with its
// place.
void ExpectSamples(const QImage& image, const std::vector<Sample>& samples, const char* what) {
    for (const Sample& s : samples) {
        EXPECT_EQ(image.pixelColor(s.at), s.color)
            << what << " at (" << s.at.x() << "," << s.at.y() << ")";
    }
}

// What the screen shows at the control's place.
QImage OnScreen(QWidget& host, const QWidget& control) {
    // mapTo adds up the offsets of all widgets between the control and the host, so this also
    // works inside a container: (40,30) in a container at (10,10) is cut out from (50,40). The
    // copy starts at the control's corner, which keeps Samples in control coordinates.
    return ScreenImage(host).copy(QRect(control.mapTo(&host, QPoint()), control.size()));
}

// The parent owns the returned widget. It is never shown explicitly, so it has to be made before
// the parent is shown, and then appears along with it.
QWidget* SolidChild(QWidget* parent, QRect geometry, QColor color) {
    auto* w = new QWidget(parent);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, color);
    w->setPalette(pal);
    // A plain child widget leaves its background unpainted by default; without this the palette
    // colour would not be seen.
    w->setAutoFillBackground(true);
    w->setGeometry(geometry);
    return w;
}

// --- What the snapshot holds: what the parent shows beneath the control ---

struct SceneCase {
    const char* name;
    // Builds the scene around the control; returns the widget that becomes its parent.
    std::function<QWidget*(Host&)> build;
    std::vector<Sample> expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const SceneCase& c, std::ostream* out) {
    *out << c.name;
}

class SnapshotScene : public UiBaseTest, public ::testing::WithParamInterface<SceneCase> {};

TEST_P(SnapshotScene, BackgroundIsWhatTheParentShowsBeneath) {
    const SceneCase& scene = GetParam();
    // Declared before the control so that it is destroyed after it. In the other order the host
    // would delete its child, which lives on the stack.
    Host host(kRed);
    // The scene has to be built before the control is created: later children are stacked on top,
    // so a sibling made here lies beneath the control.
    QWidget* parent = scene.build(host);
    Counted<PlainControl> control;
    ASSERT_TRUE(control.CreateUi(parent, 7, QRect(40, 30, 60, 40), WS_CHILD | WS_VISIBLE));
    // A widget made after the control lies above it and must stay out of its background;
    // it covers the control's (50,30)-(59,39).
    SolidChild(parent, QRect(90, 60, 40, 40), kMagenta);
    ShowAndWait(host);
    control.WaitForPaint(0);

    // The snapshot is checked with the full list, even where the magenta widget covers the
    // control: (59,39) must still hold the colour from beneath.
    ExpectSamples(control.GetBackgroundSnapshot().toImage(), scene.expected, scene.name);
    std::vector<Sample> uncovered;
    for (const Sample& s : scene.expected) {
        // Leaves out samples hidden on the screen by the magenta widget. (59,39) is dropped, while
        // (59,29) is one row above the covered square and stays.
        if (!QRect(50, 30, 10, 10).contains(s.at)) {
            uncovered.push_back(s);
        }
    }
    ExpectSamples(OnScreen(host, control), uncovered, scene.name);
    // Proves that the widget really covers the control on the screen; otherwise its absence from
    // the snapshot would show nothing.
    EXPECT_EQ(OnScreen(host, control).pixelColor(55, 35), kMagenta);
}

// The control sits at (40,30) in its parent, so edges in the parent shift by that much. A fill of
// columns 0 to 69 ends at the control's column 29, and a 60 x 50 sibling at the origin covers the
// control's columns and rows 0 to 19. Samples lie on both sides of these edges.
const SceneCase kScenes[] = {
    {"parent window background",
     [](Host& host) { return &host; },
     {{{0, 0}, kRed}, {{59, 39}, kRed}, {{30, 20}, kRed}}},
    {"parent's own drawing",
     [](Host& host) {
         host.paint = [](QPainter& p) { p.fillRect(QRect(0, 0, 70, 120), kBlue); };
         return &host;
     },
     {{{0, 0}, kBlue}, {{29, 39}, kBlue}, {{30, 0}, kRed}, {{59, 39}, kRed}}},
    {"sibling stacked below",
     [](Host& host) {
         SolidChild(&host, QRect(0, 0, 60, 50), kGreen);
         return &host;
     },
     {{{0, 0}, kGreen}, {{19, 19}, kGreen}, {{20, 20}, kRed}, {{0, 39}, kRed}}},
    {"grandparent through a container without background",
     [](Host& host) {
         host.paint = [](QPainter& p) { p.fillRect(QRect(0, 0, 200, 70), kYellow); };
         // This widget neither fills nor draws anything, so the expected yellow and red can only
         // come from the host behind it.
         auto* container = new QWidget(&host);
         container->setGeometry(10, 10, 180, 100);
         return container;
     },
     // The control's top-left is at (50,40) in the host: its rows 0-29 lie in the band.
     {{{0, 0}, kYellow}, {{59, 29}, kYellow}, {{0, 30}, kRed}, {{59, 39}, kRed}}},
    {"container with a background of its own",
     [](Host& host) {
         // The yellow lies under the whole container and must not turn up in the snapshot, because
         // the container's own fill hides it.
         host.paint = [](QPainter& p) { p.fillRect(QRect(0, 0, 200, 120), kYellow); };
         return SolidChild(&host, QRect(10, 10, 180, 100), kBlue);
     },
     {{{0, 0}, kBlue}, {{59, 39}, kBlue}}},
};

// GoogleTest accepts only letters, digits and underscores in parameter names, while the case names
// hold spaces and punctuation; hence the conversion.
INSTANTIATE_TEST_SUITE_P(Scenes, SnapshotScene, ::testing::ValuesIn(kScenes),
                         [](const auto& testInfo) { return TestNameOf(testInfo.param.name); });

// --- Background laid over the snapshot: bitmap, brush or colour, first rule that applies ---

constexpr UINT kSmallGreen = 201;   // 10 x 8, green
constexpr UINT kLargeStriped = 202; // 60 x 50, blue, yellow from column 35 on
constexpr UINT kQuadrants = 203;    // 2 x 2: magenta, green / blue, magenta
constexpr UINT kMissing = 299;      // registered nowhere

// One combination of background settings. A bitmap id of 0, a colour of CLR_NONE and an empty
// brush each mean that the setting is not used. A nonzero id settles the choice even if no such
// bitmap is registered, as the kMissing case expects.
struct BackgroundCase {
    const char* name;
    UINT nBitmap;
    COLORREF crKey;
    std::optional<QColor> brush;
    COLORREF crColour;
    std::vector<Sample> expected; // control is 40 x 30 on a red parent
};

void PrintTo(const BackgroundCase& c, std::ostream* out) {
    *out << c.name;
}

class BackgroundRule : public UiBaseTest, public ::testing::WithParamInterface<BackgroundCase> {
protected:
    void SetUp() override {
        m_bitmaps.Add(kSmallGreen, QSize(10, 8), kGreen);
        QImage striped(60, 50, QImage::Format_RGB888);
        striped.fill(kBlue);
        // The painter is a temporary that ends with this statement, so drawing on the image is
        // finished before the image is handed to Add.
        QPainter(&striped).fillRect(QRect(35, 0, 25, 50), kYellow);
        m_bitmaps.Add(kLargeStriped, striped);
        QImage quadrants(2, 2, QImage::Format_RGB888);
        quadrants.setPixelColor(0, 0, kMagenta);
        quadrants.setPixelColor(1, 0, kGreen);
        quadrants.setPixelColor(0, 1, kBlue);
        quadrants.setPixelColor(1, 1, kMagenta);
        m_bitmaps.Add(kQuadrants, quadrants);
    }
    // A fixture member, so it outlives the control in the test body, which looks its bitmaps up by
    // id.
    Bitmaps m_bitmaps;
};

TEST_P(BackgroundRule, LaysTheFirstApplicableBackgroundOverTheSnapshot) {
    const BackgroundCase& c = GetParam();
    Host host(kRed);
    Counted<PlainControl> control;
    control.m_nBackgroundBitmap = c.nBitmap;
    control.m_crBackgroundKey = c.crKey;
    // Black is only a filler for cases without a brush. The next line then passes a null pointer,
    // so it can never reach the screen.
    const QBrush brush(c.brush.value_or(Qt::black));
    control.m_pBackgroundBrush = c.brush ? &brush : nullptr;
    control.m_crBackground = c.crColour;
    control.CreateUi(&host, 1, QRect(20, 20, 40, 30), WS_VISIBLE);
    ShowAndWait(host);
    control.WaitForPaint(0);
    ExpectSamples(OnScreen(host, control), c.expected, c.name);
}

// Has to equal kMagenta, because the keyed cases expect the parent's red where kQuadrants is
// magenta. In the same way kBlueColour has to equal kBlue, since pixels are compared exactly.
const COLORREF kMagentaKey = RGB(255, 0, 255);
const COLORREF kBlueColour = RGB(0, 0, 210);

// With a key the bitmap is scaled to the 40 x 30 control: each pixel of the 2 x 2 bitmap covers 20
// x 15, so (19,14) is the last pixel of the first quadrant. In the 60 x 50 bitmap the stripe moves
// from column 35 to 35 * 40 / 60, about 23.3, which is why columns 22 and 24 are sampled and 23 is
// not. Without a key the edge stays at column 35.
const BackgroundCase kBackgrounds[] = {
    {"nothing: the parent shows through",
     0,
     CLR_NONE,
     {},
     CLR_NONE,
     {{{0, 0}, kRed}, {{39, 29}, kRed}}},
    {"colour", 0, CLR_NONE, {}, kBlueColour, {{{0, 0}, kBlue}, {{39, 29}, kBlue}}},
    {"brush wins over colour",
     0,
     CLR_NONE,
     kYellow,
     kBlueColour,
     {{{0, 0}, kYellow}, {{39, 29}, kYellow}}},
    {"unkeyed small bitmap at its own size, top-left",
     kSmallGreen,
     CLR_NONE,
     {},
     CLR_NONE,
     {{{0, 0}, kGreen}, {{9, 7}, kGreen}, {{10, 0}, kRed}, {{0, 8}, kRed}, {{39, 29}, kRed}}},
    {"bitmap wins over brush and colour, which do not fill the rest",
     kSmallGreen,
     CLR_NONE,
     kYellow,
     kBlueColour,
     {{{9, 7}, kGreen}, {{10, 8}, kRed}, {{39, 29}, kRed}}},
    {"unkeyed large bitmap cut off, not shrunk",
     kLargeStriped,
     CLR_NONE,
     {},
     CLR_NONE,
     {{{0, 0}, kBlue}, {{34, 29}, kBlue}, {{35, 0}, kYellow}, {{39, 29}, kYellow}}},
    {"unkeyed bitmap keeps its key-coloured pixels",
     kQuadrants,
     CLR_NONE,
     {},
     CLR_NONE,
     {{{0, 0}, kMagenta}, {{1, 0}, kGreen}, {{0, 1}, kBlue}, {{2, 2}, kRed}}},
    {"keyed bitmap stretched; key colour shows the parent",
     kQuadrants,
     kMagentaKey,
     {},
     CLR_NONE,
     {{{0, 0}, kRed},
      {{19, 14}, kRed},
      {{20, 0}, kGreen},
      {{39, 14}, kGreen},
      {{0, 15}, kBlue},
      {{19, 29}, kBlue},
      {{20, 15}, kRed},
      {{39, 29}, kRed}}},
    {"keyed large bitmap shrunk to the control",
     kLargeStriped,
     kMagentaKey,
     {},
     CLR_NONE,
     {{{0, 0}, kBlue}, {{22, 15}, kBlue}, {{24, 15}, kYellow}, {{39, 29}, kYellow}}},
    {"keyed small bitmap without key pixels covers everything",
     kSmallGreen,
     kMagentaKey,
     {},
     CLR_NONE,
     {{{0, 0}, kGreen}, {{39, 29}, kGreen}}},
    {"missing bitmap: no layer, colour not used either",
     kMissing,
     CLR_NONE,
     {},
     kBlueColour,
     {{{0, 0}, kRed}, {{39, 29}, kRed}}},
};

INSTANTIATE_TEST_SUITE_P(Rules, BackgroundRule, ::testing::ValuesIn(kBackgrounds),
                         [](const auto& testInfo) { return TestNameOf(testInfo.param.name); });

// --- Snapshot life cycle: once per size ---

TEST_F(UiBaseTest, SnapshotIsTakenOncePerSizeAndReusedWhenRepaintedWithoutErase) {
    Host host(kRed);
    Counted<PlainControl> control;
    control.CreateUi(&host, 1, QRect(20, 20, 40, 30), WS_VISIBLE);
    ShowAndWait(host);
    control.WaitForPaint(0);
    // Copies of a pixmap share this key until one is changed, so an equal key later means that the
    // snapshot was not taken again.
    const qint64 first = control.GetBackgroundSnapshot().cacheKey();
    EXPECT_TRUE(control.IsBackgroundCached());

    // The parent changes beneath; repaints without erase keep the old picture.
    host.SetBackground(kBlue);
    control.RepaintWithoutErase();
    control.RepaintWithoutErase();
    EXPECT_EQ(control.GetBackgroundSnapshot().cacheKey(), first);
    EXPECT_EQ(OnScreen(host, control).pixelColor(5, 5), kRed);
    // (5,5) of the host lies outside the control, which starts at (20,20). Blue here shows that
    // the parent did repaint, so the red in the control comes from the old snapshot.
    EXPECT_EQ(ScreenImage(host).pixelColor(5, 5), kBlue);

    // An erase while the snapshot is valid reports success and changes nothing.
    EXPECT_TRUE(control.OnEraseBkgnd());
    EXPECT_EQ(control.GetBackgroundSnapshot().cacheKey(), first);

    // A resize invalidates the snapshot but keeps it until the next paint erases.
    const int before = control.paints;
    control.resize(50, 36);
    EXPECT_FALSE(control.IsBackgroundCached());
    EXPECT_EQ(control.GetBackgroundSnapshot().cacheKey(), first);
    // The count was read before the resize, so the wait is for a paint that follows it and not for
    // an earlier one.
    control.WaitForPaint(before);
    EXPECT_TRUE(control.IsBackgroundCached());
    EXPECT_NE(control.GetBackgroundSnapshot().cacheKey(), first);
    EXPECT_EQ(control.GetBackgroundSnapshot().size(), QSize(50, 36));
    const QImage shown = OnScreen(host, control);
    EXPECT_EQ(shown.pixelColor(0, 0), kBlue);
    // The last pixel of the new 50 x 36 size, outside the former 40 x 30 area, so the new snapshot
    // must cover the added part too.
    EXPECT_EQ(shown.pixelColor(49, 35), kBlue);
}

// Draws a black square where it is told, over its background.
class MarkerControl : public CUiBase {
public:
    QPoint marker;
    void DrawUi(QPainter* pDC, QRect) override {
        pDC->fillRect(QRect(marker, QSize(8, 8)), Qt::black);
    }
};

TEST_F(UiBaseTest, EarlierDrawingDoesNotShowThroughAfterARepaint) {
    Host host(kRed);
    Counted<MarkerControl> control;
    control.marker = QPoint(2, 2);
    control.CreateUi(&host, 1, QRect(20, 20, 40, 30), WS_VISIBLE);
    ShowAndWait(host);
    control.WaitForPaint(0);
    EXPECT_EQ(OnScreen(host, control).pixelColor(5, 5), QColor(Qt::black));

    control.marker = QPoint(20, 10);
    control.RepaintWithoutErase();
    const QImage shown = OnScreen(host, control);
    // (5,5) was inside the first square, which spans 2 to 9 both ways, and is outside the second.
    // DrawUi paints nothing but its square, so red here means the background was laid down again
    // first.
    EXPECT_EQ(shown.pixelColor(5, 5), kRed);
    EXPECT_EQ(shown.pixelColor(23, 13), QColor(Qt::black));
    EXPECT_EQ(BoxOf(shown, QColor(Qt::black)), QRect(20, 10, 8, 8));
}

// --- Control style bits ---

struct StyleCase {
    DWORD initial, remove, add, expected;
};

// The result is (initial without remove) with add set: 0x0F without 0x03 is 0x0C, and adding 0x30
// gives 0x3C. Removing and adding 0x04 on 0x54 must keep 0x54; adding first would give 0x50.
TEST_F(UiBaseTest, ModifyUiStyleRemovesThenAdds) {
    const StyleCase cases[] = {
        {0x00, 0x00, 0x00, 0x00},       {0x54, 0x00, 0x00, 0x54}, {0x54, 0x04, 0x04, 0x54},
        {0xFF, 0x0F, 0x00, 0xF0},       {0x01, 0x00, 0x80, 0x81}, {0x0F, 0x03, 0x30, 0x3C},
        {0x00, 0xFFFFFFFF, 0x40, 0x40},
    };
    for (const StyleCase& c : cases) {
        PlainControl control;
        // Nothing is removed here, so the rows rely on a new control starting with style 0.
        control.ModifyUiStyle(0, c.initial);
        control.ModifyUiStyle(c.remove, c.add);
        EXPECT_EQ(control.GetUiStyle(), c.expected)
            << std::hex << c.initial << " -" << c.remove << " +" << c.add;
    }
}

// --- Creation ---

TEST_F(UiBaseTest, CreateUiPlacesTheControlInItsParent) {
    Host host(kRed);
    PlainControl visible;
    EXPECT_TRUE(visible.CreateUi(&host, 1000, QRect(3, 4, 50, 20), WS_CHILD | WS_VISIBLE));
    PlainControl hidden;
    EXPECT_TRUE(hidden.CreateUi(&host, 1001, QRect(0, 0, 5, 5), WS_CHILD));
    PlainControl disabled;
    EXPECT_TRUE(disabled.CreateUi(&host, 1002, QRect(0, 0, 5, 5), WS_VISIBLE | WS_DISABLED));
    PlainControl orphan;
    // Without a parent creation is refused, and the control stays without one.
    EXPECT_FALSE(orphan.CreateUi(nullptr, 1003, QRect(0, 0, 5, 5), WS_VISIBLE));
    host.show();

    EXPECT_EQ(visible.parentWidget(), &host);
    EXPECT_EQ(visible.geometry(), QRect(3, 4, 50, 20));
    EXPECT_EQ(visible.GetDlgCtrlID(), 1000u);
    EXPECT_TRUE(visible.isVisible());
    EXPECT_TRUE(visible.isEnabled());
    // Showing a parent also shows children that were never hidden explicitly, so CreateUi has to
    // hide a control created without WS_VISIBLE.
    EXPECT_FALSE(hidden.isVisible());
    EXPECT_TRUE(disabled.isVisible());
    EXPECT_FALSE(disabled.isEnabled());
    EXPECT_EQ(orphan.parentWidget(), nullptr);
}

// metaObject() names the nearest class that declares Q_OBJECT. Adding that macro to CUiStatic
// would change the name seen here and in whatever depends on it.
TEST_F(UiBaseTest, ControlsReportTheBaseClassName) {
    PlainControl plain;
    CUiStatic label;
    EXPECT_STREQ(plain.metaObject()->className(), "CUiBase");
    EXPECT_STREQ(label.metaObject()->className(), "CUiBase");
    EXPECT_TRUE(label.inherits("CUiBase"));
}

// --- Command and notification forwarding ---

class RecordingParent : public QWidget, public CUiMessageTarget {
public:
    struct Call {
        char kind;
        WPARAM wParam;
        LPARAM lParam;
    };
    std::vector<Call> calls;
    bool OnCommand(WPARAM wParam, LPARAM lParam) override {
        calls.push_back({'C', wParam, lParam});
        return false;
    }
    // Writes an answer and returns false, so the test can tell that neither comes back: the
    // control must still return true and leave its caller's result at 0. The control has to pass a
    // valid pointer.
    bool OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override {
        calls.push_back({'N', wParam, lParam});
        *pResult = 77;
        return false;
    }
};

TEST_F(UiBaseTest, CommandsAndNotificationsReachTheParentUnchanged) {
    RecordingParent parent;
    PlainControl control;
    control.CreateUi(&parent, 1000, QRect(0, 0, 10, 10), WS_VISIBLE);
    EXPECT_TRUE(control.OnCommand(0x00010457, 0x1234));
    LRESULT result = 0;
    EXPECT_TRUE(control.OnNotify(1000, -42, &result));
    EXPECT_EQ(result, 0) << "the parent's answer must not come back";
    // Fatal on purpose, since the lines below index the list.
    ASSERT_EQ(parent.calls.size(), 2u);
    EXPECT_EQ(parent.calls[0].kind, 'C');
    EXPECT_EQ(parent.calls[0].wParam, 0x00010457u);
    EXPECT_EQ(parent.calls[0].lParam, 0x1234);
    EXPECT_EQ(parent.calls[1].kind, 'N');
    EXPECT_EQ(parent.calls[1].wParam, 1000u);
    EXPECT_EQ(parent.calls[1].lParam, -42);
}

// The inner control's parent is itself a control, which has to pass the command on. Exactly one
// call with the same values must arrive, neither lost nor doubled.
TEST_F(UiBaseTest, NestedControlsPassMessagesUpwards) {
    RecordingParent parent;
    PlainControl outer;
    outer.CreateUi(&parent, 1000, QRect(0, 0, 40, 40), WS_VISIBLE);
    PlainControl inner;
    inner.CreateUi(&outer, 1001, QRect(0, 0, 10, 10), WS_VISIBLE);
    EXPECT_TRUE(inner.OnCommand(5, 6));
    ASSERT_EQ(parent.calls.size(), 1u);
    EXPECT_EQ(parent.calls[0].wParam, 5u);
    EXPECT_EQ(parent.calls[0].lParam, 6);
}

TEST_F(UiBaseTest, MessagesWithoutAReceivingParentAreStillHandled) {
    PlainControl orphan;
    LRESULT result = 0;
    EXPECT_TRUE(orphan.OnCommand(1, 2));
    EXPECT_TRUE(orphan.OnNotify(1, 2, &result));
    // A parent that is not a CUiMessageTarget. Messages must count as handled here just as they do
    // with no parent at all, and the result must stay untouched.
    QWidget plainParent;
    PlainControl child;
    child.CreateUi(&plainParent, 1000, QRect(0, 0, 10, 10), WS_VISIBLE);
    EXPECT_TRUE(child.OnCommand(1, 2));
    EXPECT_TRUE(child.OnNotify(1, 2, &result));
    EXPECT_EQ(result, 0);
}

} // namespace
