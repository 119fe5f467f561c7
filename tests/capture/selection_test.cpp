// The rectangle selection on the frozen screen, driven by real X pointer
// and key events.
#include "capture_fixture.h"

#include "platform/platform.h"

#include <QEvent>

using namespace CaptureTest;

namespace {

const QPoint kPatternAt(400, 300);

QImage patternPart(const QImage& pattern, QPoint topLeft, QPoint bottomRightExclusive)
{
    return pattern.copy(QRect(topLeft - kPatternAt, bottomRightExclusive - kPatternAt - QPoint(1, 1)));
}

// Counts how often a window was shown.
struct ShowCounter : QObject {
    int shown = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            ++shown;
        return false;
    }
};

// The frozen picture with the outline of the box a..b (both included)
// inverted, as the band shows it.
QImage withBand(QImage picture, QPoint a, QPoint b)
{
    const QRect box(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
        QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if (y == box.top() || y == box.bottom() || x == box.left() || x == box.right())
                picture.setPixel(x, y, picture.pixel(x, y) ^ 0x00ffffff);
    return picture;
}

// Kavri started, with a known pattern on the screen.
struct PatternOnScreen : StartedKavri {
    QImage pattern;
    PictureWindow shown;
    explicit PatternOnScreen(int seed)
        : pattern(patternImage(400, 300, seed)), shown(pattern, kPatternAt, false)
    {
    }
};

}  // namespace

TEST(Selection, OverlayCoversTheScreenWithTheFrozenPicture)
{
    PatternOnScreen kavri(1);
    const QImage& pattern = kavri.pattern;
    const QRect mainFrame = kavri.form.frameGeometry();
    kavri.form.HideMainWindow();
    const QImage behindKavri = importScreen().copy(mainFrame);
    kavri.form.show();
    ASSERT_TRUE(waitFor([&] { return differingPixels(importScreen().copy(mainFrame), behindKavri) != 0; }));
    frmDesktop& overlay = openOverlay(kavri.form);
    // Kavri had gone from the screen before it was frozen.
    EXPECT_EQ(differingPixels(overlay.surface().copy(mainFrame), behindKavri), 0);
    EXPECT_FALSE(kavri.form.isVisible());
    // Outside the window manager: exactly over the screen, no frame.
    EXPECT_EQ(KavriTest::outerRect(overlay), (Rect{0, 0, 1280, 1024}));
    EXPECT_EQ(overlay.cursor().shape(), Qt::CrossCursor);
    EXPECT_EQ(differingPixels(overlay.surface().copy(QRect(kPatternAt, pattern.size())), pattern), 0);
    // The live picture goes away; the screen still shows the frozen one.
    kavri.shown.widget().hide();
    pump(200);
    const QImage screen = importScreen();
    EXPECT_EQ(differingPixels(screen, overlay.surface()), 0);
    pressKey("Escape");
    EXPECT_TRUE(waitUntilOverlayClosed(kavri.form));
}

TEST(Selection, BothDragDirectionsGiveTheFrozenPixelsWithoutTheReleaseRowAndColumn)
{
    const QPoint a(450, 340), b(610, 455);
    struct Case {
        const char* name;
        QPoint from, to;
    };
    const Case cases[] = {
        {"down-right", a, b}, {"up-left", b, a}, {"down-left", {b.x(), a.y()}, {a.x(), b.y()}}};
    PatternOnScreen kavri(2);
    const QImage& pattern = kavri.pattern;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openOverlay(kavri.form);
        kavri.shown.widget().hide();
        drag(c.from, c.to);
        ASSERT_TRUE(waitUntilOverlayClosed(kavri.form));
        const QImage expected = patternPart(pattern, a, b);
        EXPECT_EQ(expected.size(), QSize(160, 115));
        EXPECT_EQ(differingPixels(mainPicture(kavri.form), expected), 0);
        EXPECT_EQ(kavri.form.Picture2->size(), QSize(164, 119));
        EXPECT_EQ(differingPixels(clipboardImage(), expected), 0);
        EXPECT_FALSE(frmSize::Get().isVisible());
        kavri.shown.widget().show();
        pump(300);
    }
}

TEST(Selection, ReadoutShowsAbsoluteSizesBesideThePointer)
{
    StartedKavri kavri;
    frmSize& readout = frmSize::Get();
    EXPECT_EQ(readout.lblSize->text(), "0 × 0");
    EXPECT_FALSE(readout.isVisible());
    frmDesktop& overlay = openOverlay(kavri.form);
    const QPoint start(700, 500);
    moveTo(start);
    press(1);
    struct Step {
        QPoint to;
        const char* text;
    };
    const Step steps[] = {
        {{710, 520}, "10 × 20"},
        {start, "0 × 0"},
        {{580, 455}, "120 × 45"},
        {{1275, 1020}, "575 × 520"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.text);
        moveTo(s.to);
        EXPECT_TRUE(overlay.dragging());
        EXPECT_EQ(readout.lblSize->text(), QString::fromUtf8(s.text));
        EXPECT_TRUE(readout.isVisible());
        // Where the X server has it, beyond the screen's edge too.
        const Rect at = KavriTest::outerRect(readout);
        EXPECT_EQ(QPoint(at.Left, at.Top), s.to + QPoint(10, 10));
        EXPECT_EQ(QSize(at.width(), at.height()), QSize(87, 23));
    }
    // The readout's layout and colour.
    EXPECT_EQ(readout.client->geometry(), QRect(1, 1, 85, 21));
    EXPECT_EQ(readout.lblSize->geometry(), QRect(8, 4, 69, 17));
    EXPECT_EQ(readout.lblSize->alignment(), Qt::AlignCenter);
    EXPECT_EQ(
        readout.client->palette().color(QPalette::Window), readout.palette().color(QPalette::ToolTipBase));
    release(1);
    ASSERT_TRUE(waitUntilOverlayClosed(kavri.form));
    EXPECT_FALSE(readout.isVisible());
    EXPECT_EQ(mainPicture(kavri.form).size(), QSize(575, 520));
}

TEST(Selection, TheBandIsTheInvertedOutlineAndGoesAwayWithoutTrace)
{
    PatternOnScreen kavri(3);
    const QImage& pattern = kavri.pattern;
    frmDesktop& overlay = openOverlay(kavri.form);
    const QImage frozen = overlay.surface().copy();
    const QPoint start(500, 380);
    moveTo(start);
    press(1);
    for (QPoint p : {QPoint(560, 420), QPoint(530, 470), QPoint(450, 350), QPoint(520, 380)}) {
        moveTo(p);
        EXPECT_EQ(differingPixels(overlay.surface(), withBand(frozen, start, p)), 0);
    }
    // The screen shows it as the overlay draws it.
    const QImage screen = importScreen();
    const QRect readoutArea(QPoint(530, 390), QSize(87, 23));
    QImage screenWithoutReadout = screen, expected = withBand(frozen, start, QPoint(520, 380));
    QPainter(&screenWithoutReadout).fillRect(readoutArea, Qt::black);
    QPainter(&expected).fillRect(readoutArea, Qt::black);
    EXPECT_EQ(differingPixels(screenWithoutReadout, expected), 0);
    moveTo(start);
    EXPECT_EQ(differingPixels(overlay.surface(), frozen), 0);
    moveTo(QPoint(640, 500));
    release(1);
    ASSERT_TRUE(waitUntilOverlayClosed(kavri.form));
    EXPECT_EQ(differingPixels(mainPicture(kavri.form), patternPart(pattern, start, QPoint(640, 500))), 0);
}

TEST(Selection, ClickWithoutMovementCapturesNothingAndNeverShowsTheReadout)
{
    StartedKavri kavri;
    ShowCounter counter;
    frmSize::Get().installEventFilter(&counter);
    openOverlay(kavri.form);
    moveTo(QPoint(640, 480));
    press(1);
    release(1);
    ASSERT_TRUE(waitUntilOverlayClosed(kavri.form));
    EXPECT_EQ(counter.shown, 0);
    EXPECT_TRUE(mainPicture(kavri.form).isNull() || mainPicture(kavri.form).size().isEmpty());
    EXPECT_EQ(kavri.form.Picture2->size(), QSize(4, 4));
    frmSize::Get().removeEventFilter(&counter);
}

TEST(Selection, AnyButtonStartsAndEndsTheSelection)
{
    PatternOnScreen kavri(4);
    const QImage& pattern = kavri.pattern;
    const QPoint from(420, 320), to(520, 390);
    for (int button : {1, 2, 3}) {
        SCOPED_TRACE(button);
        openOverlay(kavri.form);
        drag(from, to, button);
        ASSERT_TRUE(waitUntilOverlayClosed(kavri.form));
        EXPECT_EQ(differingPixels(mainPicture(kavri.form), patternPart(pattern, from, to)), 0);
    }
}

TEST(Selection, SecondButtonRestartsWhereThePointerIsAndTheOldBandStays)
{
    PatternOnScreen kavri(5);
    frmDesktop& overlay = openOverlay(kavri.form);
    const QImage frozen = overlay.surface().copy();
    const QPoint first(430, 320), restart(500, 400), end(620, 470);
    moveTo(first);
    press(1);
    moveTo(QPoint(460, 350));
    moveTo(restart);
    press(3);
    EXPECT_TRUE(overlay.dragging());
    moveTo(QPoint(560, 430));
    moveTo(end);
    // The band drawn before the restart is still in the overlay's picture.
    const QImage seen = withBand(withBand(frozen, first, restart), restart, end);
    EXPECT_EQ(differingPixels(overlay.surface(), seen), 0);
    release(3);
    ASSERT_TRUE(waitUntilOverlayClosed(kavri.form));
    release(1);
    // What the screen showed in the new rectangle: the old band's corner
    // at the restart point included.
    const QImage expected = withBand(frozen, first, restart).copy(QRect(restart, end - QPoint(1, 1)));
    EXPECT_EQ(differingPixels(mainPicture(kavri.form), expected), 0);
    EXPECT_EQ(mainPicture(kavri.form).size(), QSize(120, 70));
}

TEST(Selection, EscapeAbandonsAndKeepsThePictureAndTheClipboard)
{
    enum When { BeforeTheButton, WhileDragging };
    for (When when : {BeforeTheButton, WhileDragging}) {
        SCOPED_TRACE(when);
        StartedKavri kavri;
        const QImage before = patternImage(200, 120, 6);
        kavri.form.Picture2->setPicture(before);
        setClipboardText("kept on the clipboard");
        openOverlay(kavri.form);
        if (when == WhileDragging) {
            moveTo(QPoint(300, 300));
            press(1);
            moveTo(QPoint(500, 420));
            ASSERT_TRUE(frmSize::Get().isVisible());
        }
        pressKey("Escape");
        ASSERT_TRUE(waitUntilOverlayClosed(kavri.form));
        EXPECT_FALSE(frmSize::Get().isVisible());
        if (when == WhileDragging)
            release(1);
        pump(200);
        EXPECT_TRUE(kavri.form.isVisible());
        EXPECT_EQ(differingPixels(mainPicture(kavri.form), before), 0);
        EXPECT_EQ(clipboardData("UTF8_STRING"), QByteArray("kept on the clipboard"));
        // The keyboard is the main window's again.
        EXPECT_TRUE(waitFor([&] { return kavri.form.isActiveWindow(); }));
    }
}

TEST(Selection, OverlayIsCreatedAgainAfterASelection)
{
    StartedKavri kavri;
    openOverlay(kavri.form);
    drag(QPoint(100, 300), QPoint(150, 340));
    ASSERT_TRUE(waitUntilOverlayClosed(kavri.form));
    EXPECT_FALSE(frmDesktop::Loaded());
    frmDesktop& again = openOverlay(kavri.form);
    EXPECT_TRUE(frmDesktop::Loaded());
    EXPECT_FALSE(again.dragging());
    EXPECT_EQ(KavriTest::outerRect(again), (Rect{0, 0, 1280, 1024}));
    drag(QPoint(100, 300), QPoint(130, 310));
    ASSERT_TRUE(waitUntilOverlayClosed(kavri.form));
    EXPECT_EQ(mainPicture(kavri.form).size(), QSize(30, 10));
}
