// The captured picture stays on the clipboard after Kavri ends: in a
// clipboard manager where one runs, otherwise in a holder process of
// Kavri's own that ends when another program copies.
#include "clipboard_support.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace KavriTest;

TEST(ClipboardAfterExit, WithNoManagerAHolderKeepsTheCaptureUntilAnotherProgramCopies)
{
    setClipboardText("no holder left from before");
    ASSERT_TRUE(waitFor([] { return holdersOf(ourDisplay()).isEmpty(); }));
    TempConfig config;
    PictureWindow marker(patternImage(200, 150, 41), QPoint(500, 400), false);
    QImage captured;
    QByteArray servedByKavri;
    QStringList offered;
    {
        KavriProcess kavri(config.path());
        ASSERT_NE(kavri.window(), 0u);
        kavri.key("ctrl+t");
        ASSERT_TRUE(waitFor([] { return clipboardTargets().contains("image/png"); }, 5000));
        servedByKavri = clipboardData("image/png");
        captured = rgb(QImage::fromData(servedByKavri, "PNG"));
        offered = clipboardTargets();
        ASSERT_EQ(kavri.close(), 0);
    }
    ASSERT_FALSE(captured.isNull());
    // Encoded at the fastest zlib level, and the holder serves those bytes.
    const qsizetype idat = servedByKavri.indexOf("IDAT");
    ASSERT_GT(idat, 0);
    EXPECT_EQ(servedByKavri.mid(idat + 4, 2), QByteArray("\x78\x01"));
    EXPECT_EQ(clipboardData("image/png"), servedByKavri);
    // The same picture in every image type Kavri offered, from the holder.
    const QStringList kept = clipboardTargets();
    for (const QString& type : offered)
        if (type.startsWith("image/")) {
            EXPECT_TRUE(kept.contains(type)) << type.toStdString();
        }
    EXPECT_EQ(differingPixels(clipboardImage(), captured), 0);
    EXPECT_EQ(differingPixels(QImage::fromData(clipboardData("image/bmp"), "BMP"), captured), 0);
    EXPECT_FALSE(QImage::fromData(clipboardData("image/jpeg"), "JPEG").isNull());
    EXPECT_EQ(differingPixels(QImage::fromData(clipboardData("image/xpm"), "XPM"), captured), 0);

    const QList<HolderProcess> holders = holdersOf(ourDisplay());
    ASSERT_EQ(holders.size(), 1);
    EXPECT_TRUE(holders[0].ownSession);
    EXPECT_TRUE(holders[0].noTerminal);
    EXPECT_TRUE(holders[0].quietStreams);

    setClipboardText("something else");
    EXPECT_TRUE(waitFor([] { return holdersOf(ourDisplay()).isEmpty(); }, 3000));
    EXPECT_EQ(QString::fromUtf8(clipboardData("UTF8_STRING")), "something else");
}

TEST(ClipboardAfterExit, CommandLineCopiesReturnAndLeaveOneHolder)
{
    setClipboardText("no holder left from before");
    const QImage first = rgb(patternImage(160, 120, 42)), second = rgb(patternImage(160, 120, 43));
    for (const QImage& pattern : {first, second}) {
        PictureWindow shown(pattern, QPoint(200, 300), false);
        QString err;
        ASSERT_EQ(kavriOnce({regionOf(shown, pattern.size()), "--clipboard"}, &err), 0) << err.toStdString();
        EXPECT_EQ(differingPixels(clipboardImage(), pattern), 0);
        // The newer holder has replaced the older one.
        EXPECT_TRUE(waitFor([] { return holdersOf(ourDisplay()).size() == 1; }, 3000));
    }
    pump(300);
    EXPECT_EQ(holdersOf(ourDisplay()).size(), 1);
    EXPECT_EQ(differingPixels(clipboardImage(), second), 0);
    setClipboardText("done");
    EXPECT_TRUE(waitFor([] { return holdersOf(ourDisplay()).isEmpty(); }, 3000));
}

TEST(ClipboardAfterExit, NothingIsHandedOverWhenAnotherProgramCopiedSince)
{
    setClipboardText("no holder left from before");
    TempConfig config;
    KavriProcess kavri(config.path());
    ASSERT_NE(kavri.window(), 0u);
    kavri.key("ctrl+t");
    ASSERT_TRUE(waitFor([] { return clipboardTargets().contains("image/png"); }, 5000));
    setClipboardText("copied after the capture");
    ASSERT_EQ(kavri.close(), 0);
    pump(300);
    EXPECT_TRUE(holdersOf(ourDisplay()).isEmpty());
    EXPECT_EQ(QString::fromUtf8(clipboardData("UTF8_STRING")), "copied after the capture");
}

TEST(ClipboardAfterExit, ARunningClipboardManagerGetsThePictureAndNoHolderStarts)
{
    ASSERT_FALSE(QStandardPaths::findExecutable("xfsettingsd").isEmpty()) << "xfce4-settings is missing";
    const QImage pattern = rgb(patternImage(640, 480, 45));
    PrivateScreen screen(pattern);
    ASSERT_TRUE(screen.showing());
    OtherDisplay here(screen.display());
    // Xfce's settings daemon, whose clipboard manager keeps images, on a
    // private session bus with a private home.
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    Started bus("dbus-daemon", {"--session", "--nofork", "--print-address=1"}, env, home.filePath("bus"));
    const QString address = firstLine(home.filePath("bus"));
    ASSERT_FALSE(address.isEmpty());
    env.insert("DBUS_SESSION_BUS_ADDRESS", address);
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
        env.insert(name, home.path());
    env.insert("NO_AT_BRIDGE", "1");
    Started manager("xfsettingsd", {"--disable-wm-check"}, env);
    // Until the manager is up Kavri hands the picture to a holder; once it
    // is, to the manager alone.
    auto heldByManager = [] {
        const QStringList targets = clipboardTargets();
        return targets.contains("image/png") && !targets.contains("application/x-qt-image");
    };
    bool handedOver = false;
    for (int attempt = 0; attempt < 20 && !handedOver; ++attempt) {
        setClipboardText("before");
        ASSERT_TRUE(waitFor([&] { return holdersOf(screen.display()).isEmpty(); }));
        QString err;
        ASSERT_EQ(kavriOnce({"--desktop", "--clipboard"}, &err), 0) << err.toStdString();
        handedOver = holdersOf(screen.display()).isEmpty() && waitFor(heldByManager, 1000);
    }
    ASSERT_TRUE(handedOver);
    EXPECT_EQ(differingPixels(clipboardImage(), pattern), 0);
    pump(300);
    EXPECT_TRUE(holdersOf(screen.display()).isEmpty());
}

TEST(ClipboardAfterExit, AFourKScreenPastesAsPngFromTheHolder)
{
    const QImage pattern = noiseImage(3840, 2160, 44);
    PrivateScreen screen(pattern);
    ASSERT_TRUE(screen.showing());
    {
        OtherDisplay here(screen.display());
        QString err;
        ASSERT_EQ(kavriOnce({"--desktop", "--clipboard"}, &err), 0) << err.toStdString();
        const QByteArray png = clipboardData("image/png");
        // Many times what the holder puts in one property: it came in INCR steps.
        EXPECT_GT(png.size(), 16 * 1024 * 1024);
        EXPECT_EQ(differingPixels(QImage::fromData(png, "PNG"), pattern), 0);
        EXPECT_EQ(holdersOf(screen.display()).size(), 1);
    }
    screen.stop();
    // The holder goes with its display.
    EXPECT_TRUE(waitFor([&] { return holdersOf(screen.display()).isEmpty(); }, 5000));
}
