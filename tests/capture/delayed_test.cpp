// Delayed captures: timing, one capture per command, the arrow of the
// pointer option, and the delay that goes into force.
#include "capture_fixture.h"

#include "app/settings.h"
#include "platform/platform.h"

#include <QElapsedTimer>
#include <QSettings>

using namespace CaptureTest;

namespace {

struct DelayCase {
    const char* name;
    void (frmMain::*command)();
    int16_t mode;
};
const DelayCase kDelayCases[] = {
    {"desktop", &frmMain::mnuDelayDesktop_Click, 2},
    {"active window", &frmMain::mnuDelayActive_Click, 1},
};

// What a delayed capture of this kind should take.
Rect expectedArea(const DelayCase& c, QWidget& activeWindow)
{
    return c.mode == 2 ? Rect{0, 0, 1280, 1024} : KavriTest::outerRect(activeWindow);
}

QImage crop(const QImage& screen, const Rect& r) { return screen.copy(r.Left, r.Top, r.width(), r.height()); }

}  // namespace

TEST(DelayedCapture, HappensOnceAfterTheIntervalWithKavriHidden)
{
    for (const DelayCase& c : kDelayCases) {
        SCOPED_TRACE(c.name);
        StartedKavri kavri;
        PictureWindow framed(patternImage(200, 150, 12), QPoint(600, 450), true);
        activate(kavri.form);
        kavri.form.delayTime = 1000;
        ClipboardChanges captures;
        (kavri.form.*c.command)();
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(kavri.form.captureSession().DelayMode, c.mode);
        EXPECT_EQ(kavri.form.captureSession().DelayPending, 1);
        EXPECT_TRUE(kavri.form.captureSession().Timer1.Enabled());
        pump(400);
        EXPECT_EQ(captures.count, 0);
        EXPECT_FALSE(kavri.form.isVisible());
        ASSERT_TRUE(waitFor([&] { return captures.count > 0; }, 6000));
        EXPECT_GE(clock.elapsed(), 900);
        EXPECT_TRUE(waitFor([&] { return kavri.form.isVisible(); }));
        EXPECT_EQ(kavri.form.captureSession().DelayPending, 0);
        EXPECT_FALSE(kavri.form.captureSession().Timer1.Enabled());
        const Rect area = expectedArea(c, framed.widget());
        EXPECT_EQ(mainPicture(kavri.form).size(), QSize(area.width(), area.height()));
        pump(2500);
        EXPECT_EQ(captures.count, 1);
        EXPECT_TRUE(kavri.form.isVisible());
    }
}

TEST(DelayedCapture, PointerOptionDrawsTheArrowWhereThePointerIs)
{
    for (const DelayCase& c : kDelayCases) {
        SCOPED_TRACE(c.name);
        StartedKavri kavri;
        PictureWindow framed(patternImage(320, 240, 13), QPoint(500, 400), true);
        activate(kavri.form);
        kavri.form.MouseCapt = 0;  // as every start finds it
        kavri.form.mnuOptionMouseCapt_Click();
        ASSERT_EQ(kavri.form.MouseCapt, -1);
        const QPoint pointer = framed.clientOrigin() + QPoint(100, 80);
        moveTo(pointer);
        kavri.form.delayTime = 3000;
        const QRect mainFrame = kavri.form.frameGeometry();
        const QImage withKavri = importScreen().copy(mainFrame);
        ClipboardChanges captures;
        (kavri.form.*c.command)();
        // The screen as the timer will find it: Kavri gone from it.
        QImage screen;
        ASSERT_TRUE(waitFor([&] {
            screen = importScreen();
            return differingPixels(screen.copy(mainFrame), withKavri) != 0;
        })) << "Kavri still shows";
        ASSERT_EQ(captures.count, 0) << "the screen was read too late";
        ASSERT_TRUE(waitFor([&] { return captures.count > 0; }, 8000));
        ASSERT_TRUE(waitFor([&] { return kavri.form.isVisible(); }));

        const Rect area = expectedArea(c, framed.widget());
        QImage expected = crop(screen, area);
        QPainter(&expected).drawImage(
            pointer - QPoint(3, 5) - QPoint(area.Left, area.Top), Capture::arrowPicture());
        EXPECT_NE(differingPixels(expected, crop(screen, area)), 0);
        EXPECT_EQ(differingPixels(mainPicture(kavri.form), expected), 0);
        EXPECT_EQ(differingPixels(clipboardImage(), expected), 0);
        // Overlay and arrow are gone again.
        EXPECT_FALSE(frmDesktop::Loaded() && frmDesktop::Get().isVisible());
        EXPECT_EQ(kavri.form.captureSession().DelayPending, 0);
    }
}

TEST(DelayedCapture, ArrowPictureIsTheArrowWithItsTipAtTheHotSpot)
{
    const QImage& arrow = Capture::arrowPicture();
    ASSERT_EQ(arrow.size(), QSize(32, 32));
    const QPoint tip = Capture::kArrowHotSpot;
    EXPECT_EQ(tip, QPoint(2, 4));
    EXPECT_EQ(arrow.pixel(tip), qRgb(0, 0, 0));
    // Nothing above or left of the tip; only black, white or transparent.
    QSet<QRgb> colours;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            colours.insert(arrow.pixel(x, y));
            if (y < tip.y() || x < tip.x()) {
                EXPECT_EQ(qAlpha(arrow.pixel(x, y)), 0);
            }
        }
    EXPECT_EQ(colours, (QSet<QRgb>{qRgba(0, 0, 0, 0), qRgb(0, 0, 0), qRgb(255, 255, 255)}));
}

TEST(DelayedCapture, UnusableStoredDelaysTakeTheDefault)
{
    for (const char* stored : {"0", "-5", "65536", "70000", "abc", "", "99999999999"}) {
        SCOPED_TRACE(stored);
        TempConfig config;
        QSettings(config.storeFile(), QSettings::IniFormat).setValue("Capture/DelayTime", stored);
        frmMain form{KavriTest::platformParts()};
        form.Form_Load();
        EXPECT_EQ(form.delayTime, 2000);
    }
    for (int usable : {1, 1500, 65535}) {
        TempConfig config;
        QSettings(config.storeFile(), QSettings::IniFormat).setValue("Capture/DelayTime", usable);
        frmMain form{KavriTest::platformParts()};
        form.Form_Load();
        EXPECT_EQ(form.delayTime, usable);
    }
}

TEST(DelayedCapture, AZeroDelayNeverGoesIntoForce)
{
    StartedKavri kavri;
    kavri.form.delayTime = 0;
    ClipboardChanges captures;
    kavri.form.mnuDelayDesktop_Click();
    // The count-down starts as the command returns.
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(kavri.form.delayTime, 2000);
    EXPECT_EQ(kavri.form.captureSession().Timer1.Interval(), 2000);
    ASSERT_TRUE(waitFor([&] { return captures.count > 0; }, 8000));
    EXPECT_GE(clock.elapsed(), 1800);
    EXPECT_TRUE(waitFor([&] { return kavri.form.isVisible(); }));
}

TEST(DelayedCapture, ChangedDelayHoldsAfterARectangleCapture)
{
    StartedKavri kavri;
    Runtime::DelayTimer* timer = &kavri.form.captureSession().Timer1;
    kavri.form.delayTime = 400;
    openOverlay(kavri.form);
    drag(QPoint(300, 300), QPoint(340, 330));
    ASSERT_TRUE(waitUntilOverlayClosed(kavri.form));
    ASSERT_EQ(mainPicture(kavri.form).size(), QSize(40, 30));
    EXPECT_EQ(&kavri.form.captureSession().Timer1, timer);
    EXPECT_EQ(kavri.form.delayTime, 400);
    pump(300);
    ClipboardChanges captures;
    kavri.form.mnuDelayDesktop_Click();
    // The count-down starts as the command returns.
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(waitFor([&] { return captures.count > 0; }, 6000));
    // Well before the default of 2000 ms, not before its own 400.
    EXPECT_GE(clock.elapsed(), 300);
    EXPECT_LT(clock.elapsed(), 1700);
    EXPECT_EQ(mainPicture(kavri.form).size(), QSize(1280, 1024));
}
