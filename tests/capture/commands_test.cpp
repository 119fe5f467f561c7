// The immediate capture commands, Clear, the toolbar and the mouse-pointer
// option, through real clicks and keys where a user would use them.
#include "capture_fixture.h"

#include "platform/platform.h"
#include "runtime/errors.h"

#include <QAction>
#include <QDir>
#include <QMenu>

using namespace CaptureTest;

namespace {

// The pattern inside a captured window, where its client area lies.
QImage clientPart(const QImage& capture, const Rect& frame, QPoint clientOrigin, QSize size)
{
    return capture.copy(QRect(clientOrigin - QPoint(frame.Left, frame.Top), size));
}

void pressKeysIn(frmMain& form, const QString& keys)
{
    activate(form);
    xdotool({"key", "--clearmodifiers", keys});
    pump(200);
}

}  // namespace

TEST(Commands, ActiveWindowCapturesTheWindowActiveBeforeKavriWithItsFrame)
{
    StartedKavri kavri;
    const QImage pattern = patternImage(240, 160, 7);
    PictureWindow framed(pattern, QPoint(520, 420), true);
    activate(framed.widget());
    const Rect frame = KavriTest::outerRect(framed.widget());
    ASSERT_GT(frame.height(), pattern.height());
    pressKeysIn(kavri.form, "ctrl+w");
    ASSERT_TRUE(
        waitFor([&] { return kavri.form.isVisible() && mainPicture(kavri.form).width() < 1000; }, 5000));
    const QImage captured = mainPicture(kavri.form);
    EXPECT_EQ(captured.size(), QSize(frame.width(), frame.height()));
    EXPECT_EQ(
        differingPixels(clientPart(captured, frame, framed.clientOrigin(), pattern.size()), pattern), 0);
    EXPECT_EQ(differingPixels(clipboardImage(), captured), 0);
}

// Kavri the only window: once it is hidden nothing is active, and the
// desktop's own window, the whole screen, is taken, never Kavri's hidden one.
TEST(Commands, ActiveWindowWithNoOtherWindowTakesTheDesktopAndSaysSo)
{
    StartedKavri kavri;
    ModalScript script;
    QString title, text;
    script.expectMessage(&title, &text);
    pressKeysIn(kavri.form, "ctrl+w");
    ASSERT_TRUE(waitFor([&] { return kavri.form.isVisible() && script.pending() == 0; }, 5000));
    EXPECT_EQ(title, "Kavri");
    EXPECT_EQ(text, Capture::kNoActiveWindow);
    const QImage captured = mainPicture(kavri.form);
    ASSERT_EQ(captured.size(), QSize(1280, 1024));
    EXPECT_EQ(differingPixels(captured, clipboardImage()), 0);
}

TEST(Commands, DesktopCapturesTheWholeScreenWithoutKavri)
{
    StartedKavri kavri;
    const QImage pattern = patternImage(300, 200, 8);
    PictureWindow shown(pattern, QPoint(200, 100), false);
    // What the screen shows where the main window stands, with it gone.
    const QRect mainFrame = kavri.form.frameGeometry();
    kavri.form.HideMainWindow();
    const QImage behindKavri = importScreen().copy(mainFrame);
    kavri.form.ShowMainWindow();
    ASSERT_TRUE(waitFor([&] { return differingPixels(importScreen().copy(mainFrame), behindKavri) != 0; }));
    kavri.form.mnuDesktop_Click();
    EXPECT_TRUE(kavri.form.isVisible());
    const QImage captured = mainPicture(kavri.form);
    ASSERT_EQ(captured.size(), QSize(1280, 1024));
    EXPECT_EQ(differingPixels(captured.copy(QRect(QPoint(200, 100), pattern.size())), pattern), 0);
    // The main window is not in it.
    EXPECT_EQ(differingPixels(captured.copy(mainFrame), behindKavri), 0);
}

TEST(Commands, ClearShowsTheBackgroundAndKeepsSizeAndClipboard)
{
    StartedKavri kavri;
    kavri.form.Picture2->setPicture(patternImage(200, 100, 9));
    kavri.form.Form_Resize();
    setClipboardText("still here");
    pressKeysIn(kavri.form, "Delete");
    const QColor grey(0x80, 0x80, 0x80);
    QImage background(200, 100, QImage::Format_RGB32);
    background.fill(grey);
    EXPECT_EQ(kavri.form.Picture2->size(), QSize(204, 104));
    EXPECT_EQ(differingPixels(kavri.form.Picture2->Image(), background), 0);
    EXPECT_TRUE(kavri.form.Picture2->Picture().isNull());
    QImage view(kavri.form.Picture1->Image().size(), QImage::Format_RGB32);
    view.fill(grey);
    EXPECT_EQ(differingPixels(kavri.form.Picture1->Image(), view), 0);
    EXPECT_EQ(clipboardData("UTF8_STRING"), QByteArray("still here"));
}

// Each toolbar key runs the command it names, seen through what that
// command does; a key off the toolbar, or spelt otherwise, does nothing.
TEST(Commands, ToolbarKeysRunTheCommandsTheyName)
{
    // No printer (a scheduler that is not there) and no paint program:
    // Print and Pbrush then say so, and neither leaves the test.
    qputenv("CUPS_SERVER", QDir::temp().filePath("kavri-no-such-cups.sock").toLocal8Bit());
    StartedKavri kavri;
    kavri.form.EditerName = "/nonexistent/kavri-paint";
    const QImage pattern = patternImage(240, 160, 12);
    PictureWindow framed(pattern, QPoint(520, 420), true);
    const Rect frame = KavriTest::outerRect(framed.widget());
    const QSize frameSize(frame.width(), frame.height());
    const auto run = [&](const char* key) {
        activate(framed.widget());
        kavri.form.Toolbar1_ButtonClick(key);
    };
    const auto dialogTitled = [&](const char* key, const QString& expected) {
        SCOPED_TRACE(key);
        ModalScript script;
        QString title;
        script.expect([&](QDialog& dialog) {
            title = dialog.windowTitle();
            return int(QDialog::Rejected);
        });
        run(key);
        EXPECT_EQ(script.pending(), 0);
        return title == expected;
    };
    const auto message = [&](const char* key) {
        SCOPED_TRACE(key);
        ModalScript script;
        QString title, text;
        script.expectMessage(&title, &text);
        run(key);
        EXPECT_EQ(script.pending(), 0);
        return title + ": " + text;
    };

    EXPECT_TRUE(dialogTitled("Open", "開く"));
    EXPECT_TRUE(dialogTitled("Save", "名前を付けて保存"));
    EXPECT_EQ(message("Print"), "Error: " + Runtime::errorText(Runtime::errPrinter));
    EXPECT_EQ(message("Pbrush"), "Error: /nonexistent/kavri-paint の起動に失敗しました。");

    run("DeskTop");
    EXPECT_EQ(mainPicture(kavri.form).size(), QSize(1280, 1024));
    EXPECT_EQ(
        differingPixels(mainPicture(kavri.form).copy(QRect(framed.clientOrigin(), pattern.size())), pattern),
        0);
    run("Window");
    EXPECT_EQ(mainPicture(kavri.form).size(), frameSize);
    EXPECT_EQ(differingPixels(
                  clientPart(mainPicture(kavri.form), frame, framed.clientOrigin(), pattern.size()), pattern),
        0);

    run("Rect");
    ASSERT_TRUE(waitFor([] { return frmDesktop::Loaded() && frmDesktop::Get().isVisible(); }));
    const QPoint corner = framed.clientOrigin() + QPoint(10, 20);
    drag(corner, corner + QPoint(50, 40));
    ASSERT_TRUE(waitUntilOverlayClosed(kavri.form));
    EXPECT_EQ(differingPixels(mainPicture(kavri.form), pattern.copy(10, 20, 50, 40)), 0);

    // The delayed capture of the active window: the framed one.
    run("Delay");
    EXPECT_EQ(kavri.form.captureSession().DelayMode, 1);
    EXPECT_TRUE(kavri.form.captureSession().Timer1.Enabled());
    ASSERT_TRUE(waitFor(
        [&] { return kavri.form.isVisible() && kavri.form.captureSession().DelayPending == 0; }, 8000));
    EXPECT_EQ(mainPicture(kavri.form).size(), frameSize);

    // Nothing at all: no dialog (the script fails the test on one), no
    // capture, no overlay, the main window as it was.
    const QImage before = mainPicture(kavri.form);
    for (const char* key : {"Desktop", "desktop", "open", "Rect ", "", "PrintSetup"}) {
        SCOPED_TRACE(key);
        ModalScript script;
        run(key);
        EXPECT_TRUE(script.seen.isEmpty());
        EXPECT_TRUE(kavri.form.isVisible());
        EXPECT_FALSE(frmDesktop::Loaded());
        EXPECT_FALSE(kavri.form.captureSession().Timer1.Enabled());
        EXPECT_EQ(differingPixels(mainPicture(kavri.form), before), 0);
    }
    // "Mouse" only turns the option over (its button has turned itself).
    ModalScript script;
    run("Mouse");
    EXPECT_EQ(kavri.form.MouseCapt, -1);
    EXPECT_TRUE(script.seen.isEmpty());
    EXPECT_EQ(differingPixels(mainPicture(kavri.form), before), 0);
}

TEST(Commands, ToolbarButtonsRunTheCaptureCommands)
{
    StartedKavri kavri;
    const QImage pattern = patternImage(200, 150, 10);
    PictureWindow shown(pattern, QPoint(600, 500), false);
    // "DeskTop"
    clickAt(buttonCentre(kavri.form, 8));
    ASSERT_TRUE(waitFor([&] { return mainPicture(kavri.form).size() == QSize(1280, 1024); }, 5000));
    EXPECT_EQ(
        differingPixels(mainPicture(kavri.form).copy(QRect(QPoint(600, 500), pattern.size())), pattern), 0);
    // "Rect": the overlay waits for a selection.
    ASSERT_TRUE(waitFor([&] { return kavri.form.isVisible(); }));
    pump(300);
    clickAt(buttonCentre(kavri.form, 6));
    ASSERT_TRUE(waitFor([] { return frmDesktop::Loaded() && frmDesktop::Get().isVisible(); }));
    drag(QPoint(610, 510), QPoint(650, 530));
    ASSERT_TRUE(waitUntilOverlayClosed(kavri.form));
    EXPECT_EQ(differingPixels(mainPicture(kavri.form), pattern.copy(10, 10, 40, 20)), 0);
    // "Delay": the delayed capture of the active window starts; with the
    // frameless window never active, it takes the desktop and says so.
    pump(300);
    ModalScript script;
    QString title, note;
    script.expectMessage(&title, &note);
    clickAt(buttonCentre(kavri.form, 9));
    EXPECT_EQ(kavri.form.captureSession().DelayMode, 1);
    EXPECT_EQ(kavri.form.captureSession().DelayPending, 1);
    EXPECT_TRUE(kavri.form.captureSession().Timer1.Enabled());
    EXPECT_FALSE(kavri.form.isVisible());
    ASSERT_TRUE(waitFor(
        [&] { return kavri.form.isVisible() && kavri.form.captureSession().DelayPending == 0; }, 6000));
    EXPECT_EQ(note, Capture::kNoActiveWindow);
}

TEST(Commands, MouseOptionButtonAndCheckMarkStayInStep)
{
    StartedKavri kavri;
    QAction* button = kavri.form.Buttons(13);
    auto checkMarkShown = [&] {
        pressKeysIn(kavri.form, "alt+o");
        EXPECT_TRUE(waitFor([&] { return kavri.form.mnuOption->isVisible(); }));
        const bool checked = kavri.form.mnuOptionMouseCapt->isChecked();
        xdotool({"key", "Escape"});
        xdotool({"key", "Escape"});
        pump(150);
        return checked;
    };
    auto viaToolbar = [&] { clickAt(buttonCentre(kavri.form, 13)); };
    auto viaMenu = [&] {
        pressKeysIn(kavri.form, "alt+o");
        EXPECT_TRUE(waitFor([&] { return kavri.form.mnuOption->isVisible(); }));
        xdotool({"key", "m"});
        pump(200);
    };
    EXPECT_EQ(kavri.form.MouseCapt, 0);
    EXPECT_FALSE(button->isChecked());
    EXPECT_FALSE(checkMarkShown());
    // T: toolbar, M: menu.
    const char* sequence = "TTMMTMMTTM";
    int16_t expected = 0;
    for (const char* step = sequence; *step; ++step) {
        SCOPED_TRACE(std::string(sequence, step - sequence + 1));
        (*step == 'T') ? viaToolbar() : viaMenu();
        expected = int16_t(~expected);
        EXPECT_EQ(kavri.form.MouseCapt, expected);
        EXPECT_EQ(button->isChecked(), expected != 0);
        EXPECT_EQ(checkMarkShown(), expected != 0);
    }
}

TEST(Commands, ImmediateCapturesCarryNoArrowWithTheOptionOn)
{
    StartedKavri kavri;
    kavri.form.mnuOptionMouseCapt_Click();
    ASSERT_EQ(kavri.form.MouseCapt, -1);
    const QImage pattern = patternImage(300, 240, 11);
    PictureWindow framed(pattern, QPoint(500, 400), true);
    const QPoint origin = framed.clientOrigin();
    const QPoint pointer = origin + QPoint(40, 30);
    auto inPattern = [&](QPoint screenPoint) { return screenPoint - origin; };

    moveTo(pointer);
    kavri.form.mnuDesktop_Click();
    EXPECT_EQ(differingPixels(mainPicture(kavri.form).copy(QRect(origin, pattern.size())), pattern), 0);

    activate(framed.widget());
    const Rect frame = KavriTest::outerRect(framed.widget());
    moveTo(pointer);
    kavri.form.mnuWindow_Click();
    EXPECT_EQ(
        differingPixels(clientPart(mainPicture(kavri.form), frame, origin, pattern.size()), pattern), 0);

    // Released up and to the left: the arrow would lie inside the rectangle.
    openOverlay(kavri.form);
    const QPoint far = pointer + QPoint(130, 110);
    drag(far, pointer);
    ASSERT_TRUE(waitUntilOverlayClosed(kavri.form));
    EXPECT_EQ(
        differingPixels(mainPicture(kavri.form), pattern.copy(QRect(inPattern(pointer), QSize(130, 110)))),
        0);
}
