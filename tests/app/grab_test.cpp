// The screen grab: real pixels from the X server into the main picture,
// the view and the clipboard.
#include "app/frmMain.h"
#include "capture/capture.h"
#include "tests/support/started_kavri.h"

#include <QMessageBox>
#include <gtest/gtest.h>

using namespace KavriTest;

namespace {

struct GrabFixture : StartedKavriTest {
    void SetUp() override
    {
        form.move(700, 600);
        pump(200);
    }
};

QImage inner(const Runtime::PictureBox& box) { return rgb(box.Image()); }

// A given rectangle, as the capture session takes it for the windowed
// program: the grab, then the main picture and the clipboard.
void takeArea(const Rect& r)
{
    const PlatformParts& parts = KavriTest::platformParts();
    Module2::TakeCapture(parts.clipboard, Capture::grabArea(parts.screen, r));
}

bool onlyImageTargets(const QStringList& targets)
{
    static const QStringList protocol = {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS"};
    bool anyImage = false;
    for (const QString& t : targets) {
        if (protocol.contains(t))
            continue;
        if (!t.startsWith("image/") && t != "application/x-qt-image" && t != "BITMAP" && t != "PIXMAP")
            return false;
        anyImage = true;
    }
    return anyImage;
}

}  // namespace

TEST_F(GrabFixture, AreaOfTheDesktopGivesExactlyThosePixelsEverywhere)
{
    const QImage pattern = rgb(patternImage(160, 120, 7));
    PictureWindow shown(pattern, QPoint(100, 150), false);
    setClipboardText("earlier text");
    const QPoint origin = shown.clientOrigin();
    const Rect r{origin.x() + 10, origin.y() + 20, origin.x() + 130, origin.y() + 100};

    takeArea(r);

    const QImage expected = pattern.copy(10, 20, 120, 80);
    EXPECT_EQ(form.Picture2->size(), QSize(124, 84));
    EXPECT_EQ(inner(*form.Picture2), expected);
    EXPECT_EQ(inner(*form.Picture1).copy(0, 0, 120, 80), expected);
    const QStringList targets = clipboardTargets();
    EXPECT_TRUE(onlyImageTargets(targets)) << targets.join(' ').toStdString();
    EXPECT_FALSE(targets.contains("UTF8_STRING"));
    EXPECT_EQ(rgb(clipboardImage()), expected);
}

TEST_F(GrabFixture, WindowCaptureIncludesTheFrame)
{
    const QImage pattern = rgb(patternImage(150, 100, 2));
    PictureWindow shown(pattern, QPoint(200, 200), true);
    shown.widget().activateWindow();
    ASSERT_TRUE(waitFor([&] { return shown.widget().isActiveWindow(); }));
    const Rect outer = KavriTest::outerRect(shown.widget());
    const QPoint client = shown.clientOrigin();
    ASSERT_LT(outer.Top, client.y()) << "the window manager drew no title bar";

    Module2::CaptureWindow(KavriTest::platformParts(), Capture::Target::ActiveWindow);

    EXPECT_EQ(form.Picture2->size(), QSize(outer.width() + 4, outer.height() + 4));
    const QImage captured = inner(*form.Picture2);
    const QImage screen = importScreen();
    EXPECT_EQ(captured, screen.copy(outer.Left, outer.Top, outer.width(), outer.height()));
    EXPECT_EQ(captured.copy(client.x() - outer.Left, client.y() - outer.Top, 150, 100), pattern);
}

TEST_F(GrabFixture, AnEmptyRectangleEmptiesThePictureAndKeepsTheClipboard)
{
    setClipboardText("kept");
    takeArea(Rect{50, 50, 50, 90});
    EXPECT_EQ(form.Picture2->size(), QSize(4, 44));
    EXPECT_EQ(inner(*form.Picture2).width(), 0);
    EXPECT_EQ(clipboardData("UTF8_STRING"), "kept");
}

TEST_F(GrabFixture, AreaReachingBeyondTheScreenReadsBlackThere)
{
    const Rect r{1270, 1014, 1290, 1034};
    takeArea(r);
    const QImage captured = inner(*form.Picture2);
    ASSERT_EQ(captured.size(), QSize(20, 20));
    EXPECT_EQ(captured.pixel(15, 15), qRgb(0, 0, 0));
    EXPECT_EQ(captured.copy(0, 0, 10, 10), importScreen().copy(1270, 1014, 10, 10));
}

TEST_F(GrabFixture, NoPictureOfThatSizeShowsTheMessageAndKeepsTheClipboard)
{
    setClipboardText("kept");
    ModalScript script;
    script.expect([](QDialog& dialog) {
        auto* box = qobject_cast<QMessageBox*>(&dialog);
        EXPECT_NE(box, nullptr);
        if (!box)
            return int(QDialog::Rejected);
        EXPECT_EQ(box->windowTitle(), "Error");
        EXPECT_EQ(box->text(), "クリップボードへの転送に失敗しました");
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
        return int(QMessageBox::Ok);
    });
    // Far larger than any picture the memory can hold.
    takeArea(Rect{0, 0, 16000000, 16000000});
    EXPECT_EQ(script.pending(), 0);
    EXPECT_EQ(form.Picture2->size(), QSize(16000004, 16000004));
    EXPECT_EQ(clipboardData("UTF8_STRING"), "kept");
}
