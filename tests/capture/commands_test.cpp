// The immediate capture commands, Clear, the toolbar and the mouse-pointer
// option, through real clicks and keys where a user would use them.
#include "capture_fixture.h"

#include "platform/platform.h"

#include <QAction>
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

TEST(Commands, ToolbarKeysSelectTheirCommandsExactly)
{
    const std::pair<const char*, Module2::FormCommand> table[] = {
        {"Open", &frmMain::mnuOpen_Click},
        {"Save", &frmMain::mnuSaveAs_Click},
        {"Print", &frmMain::mnuPrint_Click},
        {"Rect", &frmMain::mnuRectangle_Click},
        {"Window", &frmMain::mnuWindow_Click},
        {"DeskTop", &frmMain::mnuDesktop_Click},
        {"Delay", &frmMain::mnuDelayActive_Click},
        {"Pbrush", &frmMain::mnuPbrush_Click},
    };
    for (const auto& [key, command] : table) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(Module2::ToolbarCommand(key) == command);
    }
    for (const char* key : {"Desktop", "desktop", "open", "Rect ", "", "Mouse", "PrintSetup"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(Module2::ToolbarCommand(key) == nullptr);
    }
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
