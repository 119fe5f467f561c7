// Kavri on a Wayland desktop: pictures equal grim's, on the clipboard and
// in files; the active window is sway's focused window; where the desktop
// portal is the only way to the screen, a missing portal is a message,
// never a picture.
#include "wayland_support.h"

#include "tests/support/kavri_test.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

using namespace WaylandTest;
using KavriTest::differingPixels;
using KavriTest::patternImage;
using KavriTest::rgb;
using KavriTest::waitFor;

namespace {

// The windowed Kavri, focused, as sway shows it.
class WindowedKavri {
public:
    WindowedKavri() : run_(QStringList{})
    {
        waitFor([&] { return !swayWindowRect(run_.pid(), "Kavri").isEmpty(); }, 10000);
        KavriTest::pump(500);
    }
    bool shown() { return !swayWindowRect(run_.pid(), "Kavri").isEmpty(); }
    qint64 pid() const { return run_.pid(); }

private:
    KavriRun run_;
};

void clearClipboard() { QProcess::execute("wl-copy", {"--clear"}); }

}  // namespace

TEST(WaylandCapture, CommandLineDesktopAndRegionEqualGrimsPicture)
{
    const QImage pattern = rgb(patternImage(300, 200, 31));
    ShownPicture shown(pattern, QPoint(350, 250));
    ASSERT_EQ(shown.rect(), QRect(350, 250, 300, 200));
    const QImage screen = grimScreen();
    ASSERT_EQ(screen.size(), QSize(1280, 1024));
    ASSERT_EQ(differingPixels(screen.copy(shown.rect()), pattern), 0)
        << "sway does not show the window as drawn";
    QTemporaryDir dir;
    const struct {
        QStringList args;
        const char* file;
        QImage expected;
    } cases[] = {
        {{"--desktop"}, "desk.png", screen},
        {{"--desktop"}, "desk.bmp", screen},
        {{"--region=380,290,120,80"}, "part.png", pattern.copy(30, 40, 120, 80)},
        // sway's one output.
        {{"--screen=0"}, "monitor.png", screen},
        // Up to the screen's corner; a region beyond it is bad usage.
        {{"--region=1180,974,100,50"}, "edge.png", screen.copy(1180, 974, 100, 50)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString file = dir.filePath(c.file);
        const Ended run = kavri(c.args + QStringList{"--output=" + file});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
        EXPECT_EQ(differingPixels(QImage(file), c.expected), 0);
    }
    // The portal's file is read and gone.
    EXPECT_FALSE(QFileInfo::exists("/tmp/out.png"));

    clearClipboard();
    const Ended copied = kavri({"--desktop"});
    ASSERT_EQ(copied.status, 0) << copied.err.toStdString();
    EXPECT_EQ(differingPixels(pastedImage(), screen), 0);
}

TEST(WaylandCapture, WindowedDesktopGoesToTheClipboardWithoutKavrisWindow)
{
    const QImage pattern = rgb(patternImage(240, 180, 32));
    ShownPicture shown(pattern, QPoint(100, 120));
    const QImage before = grimScreen();
    clearClipboard();
    WindowedKavri window;
    ASSERT_TRUE(window.shown());
    ASSERT_TRUE(typeKeys({"-M", "ctrl", "t", "-m", "ctrl"}));
    QImage pasted;
    waitFor([&] { return !(pasted = pastedImage()).isNull(); }, 10000);
    ASSERT_EQ(pasted.size(), before.size());
    EXPECT_EQ(differingPixels(pasted, before), 0);
    // The main window comes back.
    EXPECT_TRUE(waitFor([&] { return window.shown(); }, 5000));
}

TEST(WaylandCapture, RectangleDraggedOnTheFrozenScreen)
{
    const QImage pattern = rgb(patternImage(300, 200, 33));
    ShownPicture shown(pattern, QPoint(400, 300));
    const QImage screen = grimScreen();
    QTemporaryDir dir;
    const QString file = dir.filePath("chosen.png");
    KavriRun chooser({"--region", "--output=" + file});
    ASSERT_TRUE(waitFor([&] { return swayWindowFullScreen(chooser.pid()); }, 10000)) << "no overlay";
    KavriTest::pump(300);
    // From (420, 330) to (540, 410): 120 x 80, corners as dragged.
    ASSERT_TRUE(movePointer({"move", "420", "330", "wait", "100", "down", "wait", "100", "move", "480", "370",
        "wait", "100", "move", "540", "410", "wait", "100", "up"}));
    const Ended run = chooser.finish();
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(differingPixels(QImage(file), screen.copy(420, 330, 120, 80)), 0);
    EXPECT_EQ(differingPixels(QImage(file), pattern.copy(20, 30, 120, 80)), 0);
}

TEST(WaylandCapture, WindowedRectangleGoesToTheClipboard)
{
    const QImage pattern = rgb(patternImage(300, 200, 34));
    ShownPicture shown(pattern, QPoint(600, 500));
    const QImage screen = grimScreen();
    clearClipboard();
    WindowedKavri window;
    ASSERT_TRUE(typeKeys({"-M", "ctrl", "r", "-m", "ctrl"}));
    ASSERT_TRUE(waitFor([&] { return swayWindowFullScreen(window.pid()); }, 10000)) << "no overlay";
    KavriTest::pump(300);
    ASSERT_TRUE(movePointer({"move", "650", "520", "wait", "100", "down", "wait", "100", "move", "700", "600",
        "wait", "100", "move", "750", "620", "wait", "100", "up"}));
    QImage pasted;
    waitFor([&] { return !(pasted = pastedImage()).isNull(); }, 10000);
    EXPECT_EQ(differingPixels(pasted, screen.copy(650, 520, 100, 100)), 0);
}

TEST(WaylandCapture, ActiveWindowIsSwaysFocusedWindow)
{
    const QImage pattern = rgb(patternImage(220, 160, 35));
    ShownPicture shown(pattern, QPoint(500, 400));
    swaymsg({QString("[title=\"%1\"]").arg(shown.title()), "focus"});
    KavriTest::pump(200);
    QTemporaryDir dir;
    const Ended run = kavri({"--window", "--output=" + dir.filePath("w.png")});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QImage written(dir.filePath("w.png"));
    EXPECT_EQ(written.size(), shown.rect().size());
    EXPECT_EQ(differingPixels(written, pattern), 0);
    EXPECT_EQ(differingPixels(written, grimScreen().copy(shown.rect())), 0);
}

TEST(WaylandCapture, ThroughThePortalThePointerArrowIsLeftOutAndSaidSo)
{
    const QImage screen = grimScreen();
    QTemporaryDir dir;
    const Ended run = kavri({"--desktop", "--pointer", "--output=" + dir.filePath("p.png")}, portalOnly());
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(run.err.count('\n'), 1);
    EXPECT_TRUE(run.err.contains("矢印なし")) << run.err.toStdString();
    EXPECT_EQ(differingPixels(QImage(dir.filePath("p.png")), screen), 0);
}

// From the compositor where Kavri knows its socket, else from the portal.
TEST(WaylandCapture, UnderXWaylandThePicturesStillComeFromTheWaylandDesktop)
{
    const QString x11 = qEnvironmentVariable("KAVRI_X11_DISPLAY");
    ASSERT_FALSE(x11.isEmpty()) << "test.sh's X server is gone";
    const QImage screen = grimScreen();
    QTemporaryDir dir;
    for (const auto& env :
        {QMap<QString, QString>{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", x11}}, portalOnly()}) {
        const QString file = dir.filePath("x.png");
        const Ended run = kavri({"--desktop", "--output=" + file}, env);
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_EQ(differingPixels(QImage(file), screen), 0);
    }
}

// What a user without a working portal, or a compositor that tells no
// window, gets: one line and status 1, no file.
TEST(WaylandFailures, MissingPortalOrWindowGivesTheMessageNotAPicture)
{
    QTemporaryDir dir;
    // A session bus that offers no portal and starts none.
    const QString conf = dir.filePath("bus.conf"), bus = dir.filePath("bus");
    QFile f(conf);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QString(
        "<busconfig><type>session</type><listen>unix:path=%1</listen>"
        "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>")
                .arg(bus)
                .toUtf8());
    f.close();
    QProcess daemon;
    daemon.start("dbus-daemon", {"--config-file=" + conf, "--nofork", "--nopidfile"});
    ASSERT_TRUE(daemon.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return QFileInfo(bus).exists(); }));
    const struct {
        QStringList args;
        QMap<QString, QString> env;
        const char* says;
    } cases[] = {
        {{"--desktop"}, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + bus}}, "xdg-desktop-portal"},
        {{"--region=0,0,10,10"}, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + bus}}, "xdg-desktop-portal"},
        {{"--desktop"}, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.filePath("none")}}, "D-Bus"},
        {{"--window"}, {{"SWAYSOCK", ""}}, "アクティブウィンドウ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const QString file = dir.filePath("never.png");
        QMap<QString, QString> env = c.env;
        env.insert(portalOnly());
        const Ended run = kavri(c.args + QStringList{"--output=" + file}, env);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.count('\n'), 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.startsWith("Kavri: ") && run.err.contains(c.says)) << run.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(file));
    }
    daemon.kill();
    daemon.waitForFinished();
}

// The windowed program ends the command with a message box titled "Error".
TEST(WaylandFailures, WindowedCaptureWithoutThePortalShowsAnErrorBox)
{
    // Before this process's first D-Bus use: a bus that is not there; and
    // no compositor socket for the screen, so the portal is the way.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kavri-bus");
    qputenv("WAYLAND_DISPLAY", "/nonexistent/kavri-wayland");
    KavriTest::TempConfig config;
    KavriTest::ModalScript dialogs;
    QString title, text;
    dialogs.expectMessage(&title, &text);
    clearClipboard();
    Module2::CaptureWindow(Capture::Target::Desktop);
    EXPECT_EQ(dialogs.pending(), 0);
    EXPECT_EQ(title, "Error");
    EXPECT_TRUE(text.contains("D-Bus")) << text.toStdString();
    EXPECT_TRUE(pastedImage().isNull()) << "a failed capture put a picture on the clipboard";
}
