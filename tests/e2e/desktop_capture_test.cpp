// Kavri run as a user runs it: Ctrl+T, then closing the window.
#include "tests/support/kavri_test.h"

#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

using namespace KavriTest;

TEST(WholeProgram, CtrlTPutsTheScreenWithoutKavriOnTheClipboard)
{
    TempConfig config;
    PictureWindow marker(patternImage(200, 150, 3), QPoint(500, 400), false);
    // Where Kavri's window will stand, before it does.
    const QRect kavriFrame(0, 0, 300, 200);
    const QImage behindKavri = importScreen().copy(kavriFrame);
    // No picture an earlier test left held on this X server.
    setClipboardText("before");
    KavriProcess kavri(config.path());
    ASSERT_NE(kavri.window(), 0u);
    kavri.key("ctrl+t");
    ASSERT_TRUE(waitFor([] { return clipboardTargets().contains("image/png"); }, 5000));
    const QImage copied = rgb(clipboardImage());
    // Kavri's window comes back after the capture; the screen is read once
    // it shows there, or after a while, when it never does.
    QImage screen;
    waitFor(
        [&] {
            screen = importScreen();
            return screen.size() == copied.size() && screen.copy(kavriFrame) != copied.copy(kavriFrame);
        },
        5000);
    ASSERT_FALSE(screen.isNull());
    ASSERT_EQ(copied.size(), screen.size());
    // Kavri's window is back on the screen now; elsewhere the two agree.
    long differing = 0;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            if (!kavriFrame.contains(x, y) && screen.pixel(x, y) != copied.pixel(x, y))
                ++differing;
    EXPECT_EQ(differing, 0);
    // Where Kavri's window stands now, the capture shows what was behind it.
    EXPECT_NE(copied.copy(kavriFrame), screen.copy(kavriFrame));
    EXPECT_EQ(copied.copy(kavriFrame), behindKavri);
    EXPECT_EQ(kavri.close(), 0);
}

TEST(WholeProgram, ClosingTheWindowWritesTheSettings)
{
    TempConfig config;
    {
        KavriProcess kavri(config.path());
        ASSERT_NE(kavri.window(), 0u);
        EXPECT_EQ(kavri.close(), 0);
    }
    QSettings store(config.storeFile(), QSettings::IniFormat);
    EXPECT_EQ(store.value("Startup/Top").toString(), "0");
    EXPECT_EQ(store.value("Startup/Left").toString(), "0");
    EXPECT_EQ(store.value("Startup/Width").toString(), "4500");
    EXPECT_EQ(store.value("Startup/Height").toString(), "3000");
    EXPECT_EQ(store.value("Capture/DelayTime").toString(), "2000");
    EXPECT_EQ(store.value("Capture/EditerName").toString(), "Pbrush.exe");
    EXPECT_EQ(store.value("Startup/TransClipboard").toString(), "1");
    EXPECT_EQ(store.value("Startup/MRU  1").toString(), "-");
}
