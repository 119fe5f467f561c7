// Kavri run as a user runs it: Ctrl+R, a drag on the frozen screen, Esc.
#include "tests/support/kavri_test.h"

#include <gtest/gtest.h>

using namespace KavriTest;

namespace {

void pointer(const QStringList& args)
{
    xdotool(args);
    pump(80);
}

// Waits until Kavri covers the screen with its overlay, ready for the mouse.
bool overlayShown(const KavriProcess& kavri)
{
    const QString pid = QString::number(kavri.pid());
    const bool shown = waitFor(
        [&] {
            for (const QString& id :
                xdotool({"search", "--onlyvisible", "--pid", pid}).split('\n', Qt::SkipEmptyParts)) {
                const QString geometry = xdotool({"getwindowgeometry", id});
                if (geometry.contains("Position: 0,0 ") && geometry.contains("Geometry: 1280x1024"))
                    return true;
            }
            return false;
        },
        10000);
    pump(200);
    return shown;
}

}  // namespace

TEST(WholeProgram, CtrlRDragPutsThatPartOfTheScreenOnTheClipboard)
{
    TempConfig config;
    const QImage pattern = patternImage(300, 200, 21);
    PictureWindow marker(pattern, QPoint(600, 500), false);
    KavriProcess kavri(config.path());
    ASSERT_NE(kavri.window(), 0u);
    setClipboardText("before");
    kavri.key("ctrl+r");
    ASSERT_TRUE(overlayShown(kavri));
    // Dragged up and to the left, over several moves.
    pointer({"mousemove", "800", "640"});
    pointer({"mousedown", "1"});
    pointer({"mousemove", "700", "600"});
    pointer({"mousemove", "650", "530"});
    pointer({"mouseup", "1"});
    ASSERT_TRUE(waitFor([] { return clipboardTargets().contains("image/png"); }, 5000));
    EXPECT_EQ(differingPixels(clipboardImage(), pattern.copy(50, 30, 150, 110)), 0);
    EXPECT_EQ(kavri.close(), 0);
}

TEST(WholeProgram, EscapeOnTheOverlayLeavesTheClipboardAlone)
{
    TempConfig config;
    KavriProcess kavri(config.path());
    ASSERT_NE(kavri.window(), 0u);
    setClipboardText("before");
    kavri.key("ctrl+r");
    ASSERT_TRUE(overlayShown(kavri));
    pointer({"mousemove", "300", "300"});
    pointer({"mousedown", "1"});
    pointer({"mousemove", "500", "450"});
    xdotool({"key", "Escape"});
    pump(300);
    pointer({"mouseup", "1"});
    pump(500);
    EXPECT_EQ(clipboardData("UTF8_STRING"), QByteArray("before"));
    // The main window is back and takes its keys again: Ctrl+T captures.
    const QString mainWindow = QString::number(kavri.window());
    EXPECT_TRUE(waitFor([&] {
        return xdotool({"search", "--onlyvisible", "--name", "^Kavri$"}).split('\n', Qt::SkipEmptyParts) ==
            QStringList{mainWindow};
    }));
    kavri.key("ctrl+t");
    EXPECT_TRUE(waitFor([] { return clipboardTargets().contains("image/png"); }, 5000));
    EXPECT_EQ(kavri.close(), 0);
}
