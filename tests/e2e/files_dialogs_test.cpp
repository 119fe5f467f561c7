// Kavri run as a user runs it: pictures opened and saved through the real
// file dialogs, typed into with the keyboard; the settings it leaves.
#include "tests/files/files_fixtures.h"
#include "tests/support/kavri_test.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace KavriTest;
using namespace FilesTest;

namespace {

// Presses OK on the message box with this title.
void dismissMessage(const QString& title)
{
    const quint64 box = windowTitled(title);
    ASSERT_NE(box, 0u) << "no message box " << title.toStdString();
    xdotool({"windowactivate", "--sync", QString::number(box)});
    xdotool({"key", "Return"});
    EXPECT_TRUE(windowGone(box));
}

// Saves through the Save As dialog, the path typed.
void saveAs(KavriProcess& kavri, const QString& path)
{
    kavri.key("ctrl+a");
    const quint64 dialog = windowTitled("名前を付けて保存");
    ASSERT_NE(dialog, 0u);
    typeInto(dialog, path);
}

QSettings store(const QString& configDir)
{
    return QSettings(configDir + "/Kavri/Capture.ini", QSettings::IniFormat);
}

}  // namespace

TEST(WholeProgramFiles, OpenAndSaveThroughTheRealDialogs)
{
    TempConfig config;
    QTemporaryDir folder;
    {
        QSettings s = store(config.path());
        for (int n = 1; n <= 4; ++n)
            s.setValue(QString("Startup/MRU  %1").arg(n), folder.path() + QString("/old%1.bmp").arg(n));
    }
    const QImage shown = blockImage(160, 100, 1);
    const QString opened = folder.path() + "/to open.bmp";
    ASSERT_TRUE(shown.save(opened, "BMP"));

    // An earlier test's picture may still be held on this X server; a
    // text in its place leaves only Kavri's picture to be found.
    setClipboardText("before Open");
    KavriProcess kavri(config.path());
    ASSERT_NE(kavri.window(), 0u);
    kavri.key("ctrl+o");
    const quint64 openDialog = windowTitled("開く");
    ASSERT_NE(openDialog, 0u);
    typeInto(openDialog, opened);
    ASSERT_TRUE(windowGone(openDialog));
    // Transfer is on by default: the opened picture reaches the clipboard.
    ASSERT_TRUE(waitFor([] { return clipboardTargets().contains("image/png"); }, 5000));
    EXPECT_EQ(clipboardImage().convertToFormat(QImage::Format_RGB32), shown);

    const QString saved = folder.path() + "/saved copy.jpg";
    saveAs(kavri, saved);
    ASSERT_TRUE(waitFor([&] { return !QImage(saved).isNull(); }, 10000));
    EXPECT_LT(meanDifference(QImage(saved), shown), 8.0);

    // A JPEG into a folder that is not there: reported before morvel
    // starts, as for any format, and the dialog's folder stays.
    saveAs(kavri, folder.path() + "/missing/x.jpg");
    dismissMessage("Error");

    EXPECT_EQ(kavri.close(), 0);
    QSettings s = store(config.path());
    EXPECT_EQ(s.value("Startup/InitDir").toString(), folder.path() + "/");
    EXPECT_EQ(s.value("Startup/MRU  1").toString(), folder.path() + "/old2.bmp");
    EXPECT_EQ(s.value("Startup/MRU  2").toString(), folder.path() + "/old3.bmp");
    EXPECT_EQ(s.value("Startup/MRU  3").toString(), folder.path() + "/old4.bmp");
    EXPECT_EQ(s.value("Startup/MRU  4").toString(), opened);
}

TEST(WholeProgramFiles, KavriWithoutItsConverterSaysSoAndStillMovesCurPath)
{
    TempConfig config;
    QTemporaryDir bin, folder;
    const QString copy = copyKavriInto(bin.path());
    ASSERT_FALSE(copy.isEmpty());
    KavriProcess kavri(config.path(), {}, copy);
    ASSERT_NE(kavri.window(), 0u);
    saveAs(kavri, folder.path() + "/x.jpg");
    dismissMessage("ｴﾗｰ");
    EXPECT_EQ(kavri.close(), 0);
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
    EXPECT_EQ(store(config.path()).value("Startup/InitDir").toString(), folder.path() + "/");
}
