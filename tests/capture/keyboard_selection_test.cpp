// The rectangle chooser driven by the keyboard alone: the arrows move the
// cross-hair (and the pointer with it), Space or Enter press and let go,
// and the magnifier shows the pixels under the cross-hair while the keys
// move it or Shift is held, without ever being part of the picture.
#include "capture_fixture.h"

#include "capture/loupe.h"
#include "runtime/last_region.h"

using namespace CaptureTest;

namespace {

const QPoint kPatternAt(300, 200);

struct PatternShown : StartedKavri {
    QImage pattern = patternImage(680, 620, 7);
    PictureWindow shown{pattern, kPatternAt, false};
};

// One key a number of times.
void pressKeys(const QString& key, int times)
{
    for (int i = 0; i < times; ++i)
        xdotool({"key", key});
    pump(150);
}

QPoint pointerOnScreen()
{
    const QStringList at = xdotool({"getmouselocation", "--shell"}).split('\n');
    int x = -1, y = -1;
    for (const QString& line : at) {
        if (line.startsWith("X="))
            x = line.mid(2).toInt();
        if (line.startsWith("Y="))
            y = line.mid(2).toInt();
    }
    return QPoint(x, y);
}

}  // namespace

TEST(KeyboardSelection, ARectangleMadeWithKeysAloneIsTheFrozenPicturesToThePixel)
{
    // Each: where the pointer stands, then the steps of the far corner
    // (right, down; negative for left, up), and the rectangle expected.
    struct Case {
        const char* name;
        QPoint start;
        int right, down;
        QRect expected;
    };
    const Case cases[] = {
        {"odd size, down and right", {420, 330}, 23, 17, QRect(420, 330, 23, 17)},
        {"up and left", {700, 600}, -31, -12, QRect(669, 588, 31, 12)},
        {"held at the screen's edge", {1270, 1015}, 40, 40, QRect(1270, 1015, 9, 8)},
    };
    PatternShown kavri;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        moveTo(c.start);
        frmDesktop& overlay = openOverlay(kavri.form);
        const QImage frozen = overlay.surface();
        EXPECT_EQ(overlay.crossHair(), c.start);
        pressKey("space");
        // Tens with Shift, the rest one by one.
        const auto steps = [](int n, const QString& forward, const QString& back) {
            const QString key = n < 0 ? back : forward;
            pressKeys("shift+" + key, std::abs(n) / 10);
            pressKeys(key, std::abs(n) % 10);
        };
        steps(c.right, "Right", "Left");
        steps(c.down, "Down", "Up");
        EXPECT_EQ(pointerOnScreen(), overlay.crossHair()) << "the pointer goes with the keys";
        pressKey("Return");
        ASSERT_TRUE(waitUntilOverlayClosed(kavri.form));
        EXPECT_EQ(differingPixels(mainPicture(kavri.form), frozen.copy(c.expected)), 0);
        EXPECT_EQ(mainPicture(kavri.form).size(), c.expected.size());
        EXPECT_EQ(Runtime::lastRegion(), c.expected) << "kept for --region=last";
    }
}

TEST(KeyboardSelection, TheMagnifierShowsThePixelUnderTheCrossHairAndIsNeverInThePicture)
{
    PatternShown kavri;
    const QPoint start(640, 500);
    moveTo(start);
    frmDesktop& overlay = openOverlay(kavri.form);
    const QImage frozen = overlay.surface();
    EXPECT_EQ(overlay.shownLoupe(), nullptr) << "no magnifier before a key";
    pressKeys("Right", 3);
    const Loupe* loupe = overlay.shownLoupe();
    ASSERT_NE(loupe, nullptr);
    const QPoint at = start + QPoint(3, 0);
    EXPECT_EQ(loupe->shownPoint(), at);
    EXPECT_EQ(loupe->shownColour() & 0xffffff, frozen.pixel(at) & 0xffffff);
    EXPECT_TRUE(loupe->caption().startsWith("643, 500  #")) << loupe->caption().toStdString();
    EXPECT_EQ(overlay.accessibleDescription(), "643, 500") << "what a screen reader is told";
    // On the screen: beside the cross-hair, not over it, inside the screen,
    // its middle cell the cross-hair's pixel at least 8 times over.
    const QRect shown(loupe->mapToGlobal(QPoint(0, 0)), loupe->size());
    EXPECT_FALSE(shown.contains(at));
    EXPECT_TRUE(QRect(0, 0, 1280, 1024).contains(shown));
    const QImage screen = importScreen();
    const QPoint middle = shown.topLeft() +
        QPoint(Loupe::kCells / 2 * Loupe::kCellSide + Loupe::kCellSide / 2,
            Loupe::kCells / 2 * Loupe::kCellSide + Loupe::kCellSide / 2);
    EXPECT_EQ(screen.pixel(middle) & 0xffffff, frozen.pixel(at) & 0xffffff);
    EXPECT_GE(Loupe::kCellSide, 8);
    // The mouse takes over: the magnifier goes, and comes back while Shift
    // is held.
    moveTo(at + QPoint(20, 20));
    EXPECT_EQ(overlay.shownLoupe(), nullptr);
    xdotool({"keydown", "Shift_L"});
    pump(150);
    EXPECT_NE(overlay.shownLoupe(), nullptr);
    xdotool({"keyup", "Shift_L"});
    pump(150);
    EXPECT_EQ(overlay.shownLoupe(), nullptr);
    // A selection made while it shows has the frozen pixels only.
    const QPoint from = at + QPoint(20, 20);
    pressKey("space");
    pressKeys("Down", 5);
    pressKeys("Right", 40);
    EXPECT_EQ(
        overlay.accessibleDescription(), QString("%1, %2  40 × 5").arg(from.x() + 40).arg(from.y() + 5));
    pressKey("Return");
    ASSERT_TRUE(waitUntilOverlayClosed(kavri.form));
    EXPECT_EQ(differingPixels(mainPicture(kavri.form), frozen.copy(QRect(from, QSize(40, 5)))), 0);
}
