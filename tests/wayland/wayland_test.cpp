// Kavri on a Wayland desktop: pictures equal the desktop's own (grim's on
// wlroots, where Kavri reads the screen through screencopy), on the
// clipboard and in files; the active window is the compositor's focused
// window where it tells, a clear message where not; where the desktop portal
// is the only way to the screen, a missing portal is a message, never a
// picture.
#include "wayland_support.h"

#include "tests/support/kavri_test.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QDirIterator>
#include <QSet>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace WaylandTest;
using KavriTest::differingPixels;
using KavriTest::patternImage;
using KavriTest::rgb;
using KavriTest::waitFor;

namespace {

// The windowed Kavri, shown and active.
class WindowedKavri {
public:
    WindowedKavri() : before_(desktop().screen()), run_(QStringList{})
    {
        EXPECT_TRUE(waitFor([&] { return shown(); }, 10000)) << "Kavri's window never showed";
        KavriTest::pump(500);
    }
    // Where the desktop does not tell, the screen shows something new.
    bool shown()
    {
        if (const auto told = desktop().windowShown(run_.pid(), "Kavri"))
            return *told;
        return run_.running() && differingPixels(desktop().screen(), before_) > 10000;
    }
    qint64 pid() const { return run_.pid(); }
    Ended finish() { return run_.finish(); }

private:
    QImage before_;
    KavriRun run_;
};

const QString kBefore = QStringLiteral("text copied before the capture");

struct FolderRemovedAtEnd {
    QString path;
    ~FolderRemovedAtEnd() { QDir(path).removeRecursively(); }
};

// Until the clipboard holds a picture in place of the text put there first;
// when none comes, the screen as it stands is kept for the one who looks.
// Asked at a user's pace: where wl-paste needs a window with focus to read
// the clipboard (GNOME), each asking takes the focus for a moment, and a
// compositor passes over a window that returns after such a "user" moved on.
QImage waitForPastedImage()
{
    QImage pasted;
    const auto pasteNow = [&] {
        KavriTest::pump(700);
        return !(pasted = pastedImage()).isNull();
    };
    if (!waitFor(pasteNow, 12000)) {
        const QString kept = QDir::temp().filePath(QString("kavri-no-paste-%1-%2.png")
                                                       .arg(desktop().name())
                                                       .arg(QCoreApplication::applicationPid()));
        desktop().screen().save(kept);
        ADD_FAILURE() << "no picture on the clipboard; the screen then: " << kept.toStdString();
    }
    return pasted;
}

// Until Kavri's overlay covers the screen: where the desktop tells, a
// full-screen window of Kavri's; elsewhere the overlay shows the screen
// frozen, so the shown picture's corner, turned over beneath it, no longer
// shows in the desktop's own picture, as it does within a few frames while
// nothing covers it.
bool overlayShown(qint64 pid, ShownPicture& beneath)
{
    if (desktop().windowFullScreen(pid).has_value())
        return waitFor([&] { return desktop().windowFullScreen(pid).value_or(false); }, 10000);
    return waitFor(
        [&] {
            beneath.turnCornerOver();
            return !waitFor([&] { return beneath.cornerShownIn(desktop().screen()); }, 1500);
        },
        20000);
}

// Drags from one corner to the other.
bool drag(QPoint from, QPoint to)
{
    const QPoint mid = (from + to) / 2;
    auto at = [](QPoint p) { return QStringList{"move", QString::number(p.x()), QString::number(p.y())}; };
    return desktop().movePointer(at(from) + QStringList{"wait", "100", "down", "wait", "100"} + at(mid) +
        QStringList{"wait", "100"} + at(to) + QStringList{"wait", "100", "up"});
}

}  // namespace

TEST(WaylandCapture, CommandLineDesktopAndRegionEqualTheDesktopsPicture)
{
    const QImage pattern = rgb(patternImage(300, 200, 31));
    ShownPicture shown(pattern, QPoint(350, 250));
    ASSERT_EQ(shown.rect().size(), QSize(300, 200)) << "the desktop does not show the window as drawn";
    const QImage screen = desktop().screen();
    ASSERT_EQ(screen.size(), QSize(1280, 1024));
    const QPoint at = shown.rect().topLeft();
    QTemporaryDir dir;
    const struct {
        QStringList args;
        const char* file;
        QImage expected;
    } cases[] = {
        {{"--desktop"}, "desk.png", screen},
        {{"--desktop"}, "desk.bmp", screen},
        {{QString("--region=%1,%2,120,80").arg(at.x() + 30).arg(at.y() + 40)}, "part.png",
            pattern.copy(30, 40, 120, 80)},
        // The first output.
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
        if (c.expected.size() == screen.size())
            EXPECT_TRUE(sameAsScreenAround(QImage(file), screen));
        else
            EXPECT_EQ(differingPixels(QImage(file), c.expected), 0);
    }

    ASSERT_TRUE(copyText(kBefore));
    const Ended copied = kavri({"--desktop"});
    ASSERT_EQ(copied.status, 0) << copied.err.toStdString();
    EXPECT_TRUE(sameAsScreenAround(waitForPastedImage(), screen));
}

// However many captures ran, the portal's files are read and gone: in the
// home folder, the Pictures folder (named by user-dirs.dirs or not) and /tmp.
// /tmp is looked at on its own level only, since the other test desktops
// keep their homes below it and write and remove their own files meanwhile.
TEST(WaylandCapture, NoPortalFileIsLeftBehind)
{
    auto portalFiles = [] {
        QSet<QString> found;
        const std::pair<QString, QDirIterator::IteratorFlags> places[] = {
            {QDir::homePath(), QDirIterator::Subdirectories},
            {QDir::tempPath(), QDirIterator::NoIteratorFlags}};
        for (const auto& [place, depth] : places) {
            QDirIterator it(place, {"Screenshot*.png", "out.png", "screenshot*.png"}, QDir::Files, depth);
            while (it.hasNext()) {
                const QFileInfo f(it.next());
                if (f.ownerId() == geteuid())
                    found << f.filePath();
            }
        }
        return found;
    };
    const QSet<QString> before = portalFiles();
    QTemporaryDir dir;
    for (const char* args : {"--desktop", "--region=0,0,50,40"}) {
        const Ended run = kavri({args, "--output=" + dir.filePath("p.png")});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
    }
    const Ended copied = kavri({"--desktop"});
    ASSERT_EQ(copied.status, 0) << copied.err.toStdString();
    const QSet<QString> left = portalFiles() - before;
    EXPECT_TRUE(left.isEmpty()) << QStringList(left.values()).join(", ").toStdString();
}

TEST(WaylandCapture, WindowedDesktopGoesToTheClipboardWithoutKavrisWindow)
{
    const QImage pattern = rgb(patternImage(240, 180, 32));
    ShownPicture shown(pattern, QPoint(100, 120));
    const QImage before = desktop().screen();
    ASSERT_TRUE(copyText(kBefore));
    WindowedKavri window;
    ASSERT_TRUE(window.shown());
    ASSERT_TRUE(desktop().pressKeys("ctrl+t"));
    const QImage pasted = waitForPastedImage();
    ASSERT_EQ(pasted.size(), before.size()) << "the clipboard holds: " << pastedText().toStdString();
    EXPECT_EQ(differingPixels(pasted.copy(shown.rect()), pattern), 0);
    EXPECT_TRUE(sameAsScreenAround(pasted, before));
    // The main window comes back, and the picture stays on the clipboard
    // after Kavri ends.
    EXPECT_TRUE(waitFor([&] { return window.shown(); }, 5000));
    ASSERT_TRUE(desktop().closeWindow(window.pid(), "Kavri"));
    EXPECT_EQ(window.finish().status, 0);
    EXPECT_EQ(differingPixels(pastedImage(), pasted), 0);
}

// File > Open with "copy to the clipboard" on (the default setting): the
// opened picture goes to the clipboard as a capture does.
TEST(WaylandCapture, OpenedPictureGoesToTheClipboard)
{
    // A name typed key by key: digits and small letters only.
    const QString folder = QString("/tmp/kavri-open-%1").arg(QCoreApplication::applicationPid());
    ASSERT_TRUE(QDir().mkpath(folder));
    const FolderRemovedAtEnd removed{folder};
    const QString file = folder + "/p.png";
    const QImage picture = rgb(patternImage(160, 120, 36));
    ASSERT_TRUE(picture.save(file));
    ASSERT_TRUE(copyText(kBefore));
    WindowedKavri window;
    const QImage beforeDialog = desktop().screen();
    ASSERT_TRUE(desktop().pressKeys("ctrl+o"));
    // Typed keys go to whatever has focus: the dialog must be up first,
    // which on a slow machine (two cores, the sanitizer build) takes
    // seconds, and GNOME and KWin do not tell a test when it is; the
    // screen does. The dialog covers far more than the main window's
    // title bar, which changes as the focus leaves it, and it is ready
    // once it has stopped changing (but for its text cursor).
    ASSERT_TRUE(waitFor([&] { return differingPixels(desktop().screen(), beforeDialog) > 50000; }, 15000))
        << "no dialog came up";
    QImage shown = desktop().screen();
    ASSERT_TRUE(waitFor(
        [&] {
            KavriTest::pump(500);
            const QImage now = desktop().screen();
            const bool settled = differingPixels(now, shown) < 100;
            shown = now;
            return settled;
        },
        15000))
        << "the dialog kept changing";
    KavriTest::pump(500);
    ASSERT_TRUE(desktop().typeText(file));
    ASSERT_TRUE(desktop().pressKeys("Return"));
    const QImage pasted = waitForPastedImage();
    EXPECT_EQ(differingPixels(pasted, picture), 0) << "the clipboard holds: " << pastedText().toStdString();
}

TEST(WaylandCapture, RectangleDraggedOnTheFrozenScreen)
{
    const QImage pattern = rgb(patternImage(300, 200, 33));
    ShownPicture shown(pattern, QPoint(400, 300));
    const QPoint at = shown.rect().topLeft();
    QTemporaryDir dir;
    const QString file = dir.filePath("chosen.png");
    KavriRun chooser({"--region", "--output=" + file});
    ASSERT_TRUE(overlayShown(chooser.pid(), shown)) << "no overlay";
    KavriTest::pump(500);
    // 120 x 80 from the pattern's (20, 30), corners as dragged.
    ASSERT_TRUE(drag(at + QPoint(20, 30), at + QPoint(140, 110)));
    const Ended run = chooser.finish();
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(differingPixels(QImage(file), pattern.copy(20, 30, 120, 80)), 0);
}

TEST(WaylandCapture, WindowedRectangleGoesToTheClipboard)
{
    const QImage pattern = rgb(patternImage(300, 200, 34));
    ShownPicture shown(pattern, QPoint(600, 500));
    const QPoint at = shown.rect().topLeft();
    ASSERT_TRUE(copyText(kBefore));
    WindowedKavri window;
    ASSERT_TRUE(desktop().pressKeys("ctrl+r"));
    ASSERT_TRUE(overlayShown(window.pid(), shown)) << "no overlay";
    KavriTest::pump(500);
    ASSERT_TRUE(drag(at + QPoint(50, 20), at + QPoint(150, 120)));
    const QImage pasted = waitForPastedImage();
    EXPECT_EQ(differingPixels(pasted, pattern.copy(50, 20, 100, 100)), 0)
        << "the clipboard holds: " << pastedText().toStdString();
}

// Where the desktop tells the active window, its picture; elsewhere the
// message that says so, and no file.
TEST(WaylandCapture, ActiveWindowIsTheFocusedWindowOrTheMessage)
{
    const QImage pattern = rgb(patternImage(220, 160, 35));
    ShownPicture shown(pattern, QPoint(500, 400));
    desktop().focusWindow(QCoreApplication::applicationPid(), shown.title());
    KavriTest::pump(200);
    QTemporaryDir dir;
    const QString file = dir.filePath("w.png");
    const Ended run = kavri({"--window", "--output=" + file});
    if (!desktop().tellsActiveWindow()) {
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.err.contains("アクティブウィンドウ")) << run.err.toStdString();
        EXPECT_EQ(run.err.count('\n'), 1) << run.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(file));
        return;
    }
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QImage written(file);
    EXPECT_EQ(written.size(), shown.rect().size());
    EXPECT_EQ(differingPixels(written, pattern), 0);
}

// A window clicked on the frozen screen where the desktop tells its windows
// (sway); elsewhere the message that says it does not, and no file.
TEST(WaylandCapture, PickedWindowIsTheOneClickedOrTheMessage)
{
    const QImage pattern = rgb(patternImage(240, 170, 36));
    ShownPicture shown(pattern, QPoint(450, 350));
    QTemporaryDir dir;
    const QString file = dir.filePath("picked.png");
    KavriRun picking({"--window=pick", "--output=" + file});
    if (desktop().name() != "sway") {
        const Ended run = picking.finish();
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.err.contains("ウィンドウの位置を知らせない")) << run.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(file));
        return;
    }
    ASSERT_TRUE(overlayShown(picking.pid(), shown)) << "no overlay";
    KavriTest::pump(300);
    const QPoint inside = shown.rect().center();
    ASSERT_TRUE(desktop().movePointer({"move", QString::number(inside.x()), QString::number(inside.y()),
        "wait", "100", "down", "wait", "100", "up"}));
    const Ended run = picking.finish();
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(differingPixels(QImage(file), pattern), 0);
}

TEST(WaylandCapture, ThroughThePortalThePointerArrowIsLeftOutAndSaidSo)
{
    if (desktop().name() == "kde")
        GTEST_SKIP() << "KWin draws the arrow when asked: kde_test.cpp";
    const QImage screen = desktop().screen();
    QTemporaryDir dir;
    const Ended run = kavri({"--desktop", "--pointer", "--output=" + dir.filePath("p.png")}, portalOnly());
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(run.err.count('\n'), 1);
    EXPECT_TRUE(run.err.contains("矢印なし")) << run.err.toStdString();
    EXPECT_TRUE(sameAsScreenAround(QImage(dir.filePath("p.png")), screen));
}

// From the compositor where Kavri knows its socket, else from the portal.
TEST(WaylandCapture, UnderXWaylandThePicturesStillComeFromTheWaylandDesktop)
{
    const QString x11 = qEnvironmentVariable("KAVRI_X11_DISPLAY");
    ASSERT_FALSE(x11.isEmpty()) << "test.sh's X server is gone";
    const QImage screen = desktop().screen();
    QTemporaryDir dir;
    for (const auto& env :
        {QMap<QString, QString>{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", x11}}, portalOnly()}) {
        const QString file = dir.filePath("x.png");
        const Ended run = kavri({"--desktop", "--output=" + file}, env);
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_TRUE(sameAsScreenAround(QImage(file), screen));
    }
}

// What a user without a working portal gets: one line and status 1, no file.
TEST(WaylandFailures, MissingPortalGivesTheMessageNotAPicture)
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
        // KWin tells the active window without sway's IPC.
        if (c.args.first() == "--window" && desktop().name() == "kde")
            continue;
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
    ASSERT_FALSE(QDBusConnection(QStringLiteral("qt_default_session_bus")).isConnected())
        << "the test process already uses its session bus";
    ASSERT_TRUE(copyText(kBefore));
    const QByteArray compositor = qgetenv("WAYLAND_DISPLAY");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kavri-bus");
    qputenv("WAYLAND_DISPLAY", "/nonexistent/kavri-wayland");
    KavriTest::TempConfig config;
    KavriTest::ModalScript dialogs;
    QString title, text;
    dialogs.expectMessage(&title, &text);
    Module2::CaptureWindow(KavriTest::platformParts(), Capture::Target::Desktop);
    qputenv("WAYLAND_DISPLAY", compositor);
    EXPECT_EQ(dialogs.pending(), 0);
    EXPECT_EQ(title, "Error");
    EXPECT_TRUE(text.contains("D-Bus")) << text.toStdString();
    EXPECT_EQ(pastedText(), kBefore) << "a failed capture changed the clipboard";
}

// A clipboard that takes the picture in no way (no offer kept, no wl-copy
// to hand it to) is said in a box titled "Error"; the picture is still shown.
TEST(WaylandFailures, ClipboardThatTakesNothingShowsAnErrorBox)
{
    ASSERT_TRUE(copyText(kBefore));
    KavriTest::TempConfig config;
    KavriTest::ModalScript dialogs;
    QString title, text;
    dialogs.expectMessage(&title, &text);
    QTemporaryDir noTools;
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(noTools.path()));
    Module2::CaptureWindow(KavriTest::platformParts(), Capture::Target::Desktop);
    qputenv("PATH", path);
    EXPECT_EQ(dialogs.pending(), 0);
    EXPECT_EQ(title, "Error");
    EXPECT_TRUE(text.contains("wl-copy")) << text.toStdString();
    EXPECT_EQ(pastedText(), kBefore);
}
