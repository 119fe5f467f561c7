// Kavri on KDE Plasma: pictures through KWin's own screenshot interface,
// exact and with the pointer exactly when asked; the desktop portal when
// KWin refuses a program no desktop entry names, with notes that tell the
// truth about the pointer; a home without Pictures; KWin at scale 2.
#include "kwin_scripts.h"
#include "wayland_support.h"

#include "tests/support/kavri_test.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QWindow>
#include <gtest/gtest.h>

using namespace WaylandTest;
using KavriTest::differingPixels;
using KavriTest::patternImage;
using KavriTest::rgb;
using KavriTest::runProgram;
using KavriTest::waitFor;

namespace {

#define ONLY_ON_KDE()                                                                                        \
    if (desktop().name() != "kde")                                                                           \
    GTEST_SKIP() << "KWin's own interface is KDE's alone"

// A Kavri no desktop entry names, which KWin refuses: the portal reads
// the screen for it.
class UnnamedKavri {
public:
    UnnamedKavri() { copy_ = KavriTest::copyKavriInto(dir_.path()); }
    Ended run(const QStringList& args, const QMap<QString, QString>& env = {})
    {
        QTemporaryDir config;
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("XDG_CONFIG_HOME", config.path());
        for (auto it = env.begin(); it != env.end(); ++it)
            e.insert(it.key(), it.value());
        p.setProcessEnvironment(e);
        p.start(copy_, args);
        p.waitForFinished(40000);
        return Ended{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
    }

private:
    QTemporaryDir dir_;
    QString copy_;
};

// The pointer over a known spot of a shown pattern.
QPoint pointerOver(const ShownPicture& shown)
{
    const QPoint at = shown.rect().topLeft() + QPoint(60, 50);
    desktop().movePointer({"move", QString::number(at.x()), QString::number(at.y()), "wait", "300"});
    return at;
}

// The pixels that differ from the reference lie in a box of the arrow's
// size below and right of the pointer's tip.
bool arrowOnlyAt(const QImage& picture, const QImage& reference, QPoint tip)
{
    const QRect arrow(tip - QPoint(4, 4), QSize(40, 48));
    long outside = 0, inside = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (picture.pixel(x, y) != reference.pixel(x, y))
                ++(arrow.contains(x, y) ? inside : outside);
    return outside == 0 && inside > 20;
}

}  // namespace

TEST(Kde, KWinGivesTheScreenExactlyAndThePointerOnlyWhenAsked)
{
    ONLY_ON_KDE();
    const QImage pattern = rgb(patternImage(300, 200, 41));
    ShownPicture shown(pattern, QPoint(300, 200));
    const QPoint tip = pointerOver(shown);
    const QImage screen = desktop().screen();
    ASSERT_EQ(screen.size(), QSize(1280, 1024));
    QTemporaryDir dir;
    const QString plain = dir.filePath("plain.png"), arrow = dir.filePath("arrow.png"),
                  part = dir.filePath("part.png");
    const Ended without = kavri({"--desktop", "--output=" + plain});
    ASSERT_EQ(without.status, 0) << without.err.toStdString();
    EXPECT_TRUE(without.err.isEmpty()) << without.err.toStdString();
    EXPECT_TRUE(sameAsScreenAround(QImage(plain), screen));

    const Ended with = kavri({"--desktop", "--pointer", "--output=" + arrow});
    ASSERT_EQ(with.status, 0) << with.err.toStdString();
    EXPECT_TRUE(with.err.isEmpty()) << "no note: the arrow is in: " << with.err.toStdString();
    EXPECT_TRUE(arrowOnlyAt(QImage(arrow), QImage(plain), tip));

    const QRect r = shown.rect().adjusted(10, 20, -30, -40);
    const Ended region =
        kavri({QString("--region=%1,%2,%3,%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()),
            "--output=" + part});
    ASSERT_EQ(region.status, 0) << region.err.toStdString();
    EXPECT_EQ(differingPixels(QImage(part), pattern.copy(10, 20, r.width(), r.height())), 0);
    // KWin's pictures come through a pipe: the portal leaves no file.
    EXPECT_TRUE(QDir(qEnvironmentVariable("HOME") + "/Pictures").isEmpty(QDir::Files));
}

// KDE's portal draws the pointer whatever is asked: no note may say it
// was left out, and a picture without --pointer says it is in.
TEST(Kde, RefusedByKWinThePortalReadsTheScreenAndTheNoteTellsTheTruth)
{
    ONLY_ON_KDE();
    const QImage pattern = rgb(patternImage(300, 200, 42));
    ShownPicture shown(pattern, QPoint(200, 300));
    const QPoint tip = pointerOver(shown);
    const QImage screen = desktop().screen();
    UnnamedKavri unnamed;
    QTemporaryDir dir;
    const struct {
        QStringList args;
        const char* note;
    } cases[] = {
        {{"--desktop"}, "矢印も写っています"},
        {{"--desktop", "--pointer"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const QString file = dir.filePath("p.png");
        const Ended run = unnamed.run(c.args + QStringList{"--output=" + file});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_FALSE(run.err.contains("矢印なし")) << run.err.toStdString();
        if (c.note)
            EXPECT_TRUE(run.err.contains(c.note)) << run.err.toStdString();
        else
            EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
        EXPECT_TRUE(arrowOnlyAt(QImage(file), screen, tip)) << "not the screen with the desktop's arrow";
    }
    // The portal cannot take a window: KWin's refusal is said, with what it wants.
    const Ended window = unnamed.run({"--window", "--output=" + dir.filePath("w.png")});
    EXPECT_EQ(window.status, 1);
    EXPECT_TRUE(window.err.contains("kavri.desktop")) << window.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("w.png")));
}

// The portal saves into ~/Pictures and fails without it; KWin's own
// interface needs no folder.
TEST(Kde, AHomeWithoutPicturesStillCaptures)
{
    ONLY_ON_KDE();
    const QString pictures = qEnvironmentVariable("HOME") + "/Pictures";
    const QString away = pictures + ".away";
    ASSERT_TRUE(QDir().rename(pictures, away));
    struct Restore {
        QString from, to;
        ~Restore() { QDir().rename(from, to); }
    } restore{away, pictures};
    const QImage screen = desktop().screen();
    QTemporaryDir dir;
    const Ended ours = kavri({"--desktop", "--output=" + dir.filePath("k.png")});
    ASSERT_EQ(ours.status, 0) << ours.err.toStdString();
    EXPECT_TRUE(sameAsScreenAround(QImage(dir.filePath("k.png")), screen));

    // Where the portal is still reached, its failure is the desktop's
    // screenshot service failing, not a cancel to retry.
    const Ended portal = UnnamedKavri().run({"--desktop", "--output=" + dir.filePath("p.png")});
    EXPECT_EQ(portal.status, 1);
    EXPECT_EQ(portal.err.count('\n'), 1) << portal.err.toStdString();
    EXPECT_FALSE(portal.err.contains("取り消され")) << portal.err.toStdString();
    EXPECT_TRUE(portal.err.contains("デスクトップ")) << portal.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("p.png")));
}

namespace {

// A KWin of the test's own, on a private bus, with virtual outputs as its
// arguments say; ready once its screenshot interface answers.
class PrivateKWin {
public:
    PrivateKWin(const QStringList& outputs, const QString& name)
    {
        const QString bus = "unix:path=" + dir_.filePath("bus");
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert("DBUS_SESSION_BUS_ADDRESS", bus);
        env_.insert("XDG_DATA_DIRS", qEnvironmentVariable("KAVRI_KDE_DATA_DIRS"));
        env_.insert("XDG_CACHE_HOME", qEnvironmentVariable("HOME") + "/.cache");
        env_.insert("XDG_CONFIG_HOME", dir_.filePath("config"));
        env_.remove("WAYLAND_DISPLAY");
        daemon_.setProcessEnvironment(env_);
        daemon_.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--address=" + bus});
        if (!waitFor([&] { return QFileInfo::exists(dir_.filePath("bus")); }, 10000))
            return;
        kwin_.setProcessEnvironment(env_);
        kwin_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        kwin_.setStandardOutputFile(QProcess::nullDevice());
        kwin_.start(qEnvironmentVariable("KAVRI_KDE_KWIN"),
            QStringList{"--virtual"} + outputs + QStringList{"--no-lockscreen", "--socket", name});
        socket_ = qEnvironmentVariable("XDG_RUNTIME_DIR") + "/" + name;
        env_.insert("WAYLAND_DISPLAY", socket_);
        ready_ = waitFor([&] { return QFileInfo::exists(socket_); }, 20000) &&
            waitFor(
                [&] {
                    QByteArray out;
                    runProgram("dbus-send",
                        {"--bus=" + bus, "--print-reply", "--dest=org.kde.KWin", "/org/kde/KWin/ScreenShot2",
                            "org.freedesktop.DBus.Properties.Get", "string:org.kde.KWin.ScreenShot2",
                            "string:Version"},
                        &out);
                    return out.contains("uint32");
                },
                20000);
    }
    ~PrivateKWin()
    {
        QDBusConnection::disconnectFromBus(busName());
        for (QProcess* p : {&helper_, &kwin_, &daemon_}) {
            p->terminate();
            if (!p->waitForFinished(3000))
                p->kill();
            p->waitForFinished();
        }
    }
    bool ready() const { return ready_; }
    QMap<QString, QString> kavriEnvironment() const
    {
        return {{"WAYLAND_DISPLAY", socket_},
            {"DBUS_SESSION_BUS_ADDRESS", env_.value("DBUS_SESSION_BUS_ADDRESS")}};
    }
    // Spectacle's picture of the whole workspace.
    QImage spectacle() const
    {
        const QString file = dir_.filePath("spectacle.png");
        QFile::remove(file);
        QProcess spectacle;
        spectacle.setProcessEnvironment(env_);
        spectacle.start("spectacle", {"--background", "--nonotify", "--fullscreen", "--output", file});
        spectacle.waitForFinished(20000);
        return rgb(QImage(file));
    }
    // A pattern of its own on every output, until the KWin ends.
    void showPatterns()
    {
        helper_.setProcessEnvironment(env_);
        helper_.setStandardOutputFile(QProcess::nullDevice());
        helper_.start(QString(KAVRI_BIN_DIR) + "/kavri-show-pattern", {"-platform", "wayland"});
    }
    // A program run as a client of this KWin; its status.
    int run(const QString& program, const QStringList& args) const
    {
        QProcess p;
        p.setProcessEnvironment(env_);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.start(program, args);
        return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    bool movePointer(const QStringList& steps) const
    {
        QProcess input;
        input.setProcessEnvironment(env_);
        input.start(QString(KAVRI_BIN_DIR) + "/kavri-fake-input", steps);
        return input.waitForFinished(20000) && input.exitCode() == 0;
    }
    QString path(const QString& name) const { return dir_.filePath(name); }
    // Until the process has a full-screen window on each of `outputs`.
    bool fullScreenOn(qint64 pid, int outputs) const
    {
        QDBusConnection bus =
            QDBusConnection::connectToBus(env_.value("DBUS_SESSION_BUS_ADDRESS"), busName());
        return waitFor([&] { return kwinFullScreenWindows(bus, pid).value_or(0) >= outputs; }, 10000);
    }
    // Kavri's desktop once both patterns show and it equals Spectacle's;
    // null when they do not in time.
    QImage patternedDesktop(QSize size)
    {
        showPatterns();
        const QString file = path("patterned.png");
        QImage desktop;
        const bool shown = waitFor(
            [&] {
                if (kavri({"--desktop", "--output=" + file}, kavriEnvironment()).status != 0)
                    return false;
                desktop = rgb(QImage(file));
                return desktop.size() == size && desktop.pixel(100, 100) != qRgb(0, 0, 0) &&
                    desktop.pixel(size.width() - 100, 100) != qRgb(0, 0, 0) && desktop == spectacle();
            },
            20000);
        return shown ? desktop : QImage();
    }

private:
    QString busName() const { return "kavri-private-kwin " + socket_; }
    QTemporaryDir dir_;
    QProcessEnvironment env_;
    QString socket_;
    QProcess daemon_, kwin_, helper_;
    bool ready_ = false;
};

}  // namespace

// What kavri-show-pattern draws on output N (from 0) in its device pixels.
QImage shownPattern(QSize size, int output)
{
    const int seed = 60 + output;
    QImage pattern(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            pattern.setPixel(x, y,
                qRgb((x * 7 + seed * 31) & 0xff, (y * 5 + seed * 17) & 0xff, ((x ^ y) * 3 + seed) & 0xff));
    return pattern;
}

// A KWin of its own at scale 2 (a 1280 x 1024 layout on 2560 x 2048 device
// pixels): the picture is the device pixels, not padded, equal to
// Spectacle's.
TEST(Kde, AtScaleTwoTheDesktopIsExactNotPadded)
{
    ONLY_ON_KDE();
    PrivateKWin kwin({"--width", "1280", "--height", "1024", "--scale", "2"}, "wayland-kavri-scale2");
    ASSERT_TRUE(kwin.ready()) << "KWin at scale 2 did not start";
    const QString file = kwin.path("d.png"), part = kwin.path("r.png");
    const Ended run = kavri({"--desktop", "--output=" + file}, kwin.kavriEnvironment());
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QImage reference = kwin.spectacle();
    EXPECT_EQ(QImage(file).size(), QSize(2560, 2048));
    EXPECT_EQ(reference.size(), QSize(2560, 2048));
    EXPECT_TRUE(sameAsScreenAround(rgb(QImage(file)), reference));
    // A region is in device pixels too, to the pixel.
    const Ended region = kavri({"--region=1001,601,333,222", "--output=" + part}, kwin.kavriEnvironment());
    ASSERT_EQ(region.status, 0) << region.err.toStdString();
    EXPECT_EQ(differingPixels(QImage(part), reference.copy(1001, 601, 333, 222)), 0);
}

// An output at scale 1 beside one at 2 (set through KScreen, as the
// desktop's settings do): the desktop at the larger scale, as Spectacle
// takes it, and each output alone in its own device pixels, exactly as the
// program on it drew them.
TEST(Kde, TwoOutputsOfDifferentScales)
{
    ONLY_ON_KDE();
    PrivateKWin kwin({"--output-count", "2", "--width", "1280", "--height", "800"}, "wayland-kavri-mixed");
    ASSERT_TRUE(kwin.ready()) << "KWin with two outputs did not start";
    ASSERT_EQ(kwin.run("kscreen-doctor", {"output.Virtual-1.scale.2"}), 0);
    const QString file = kwin.path("d.png");
    const QImage desktop = kwin.patternedDesktop(QSize(3840, 1600));
    ASSERT_EQ(desktop.size(), QSize(3840, 1600));
    for (int output : {0, 1}) {
        SCOPED_TRACE(output);
        const Ended alone =
            kavri({QString("--screen=%1").arg(output), "--output=" + file}, kwin.kavriEnvironment());
        ASSERT_EQ(alone.status, 0) << alone.err.toStdString();
        EXPECT_EQ(differingPixels(QImage(file), shownPattern(QSize(1280, 800), output)), 0);
    }
}

// Two outputs at 150 %: the layout's device pixels from the first run (a
// region off them refused), each output's part of the picture, and the
// overlay on both outputs, a drag on the second mapped by the fractional
// scale.
TEST(Kde, TwoOutputsAtAFractionalScale)
{
    ONLY_ON_KDE();
    PrivateKWin kwin(
        {"--output-count", "2", "--width", "1280", "--height", "800", "--scale", "1.5"}, "wayland-kavri-two");
    ASSERT_TRUE(kwin.ready()) << "KWin with two outputs did not start";
    const QString file = kwin.path("d.png");
    const QImage desktop = kwin.patternedDesktop(QSize(3840, 1200));
    ASSERT_EQ(desktop.size(), QSize(3840, 1200));
    const Ended off = kavri({"--region=3800,1100,100,200", "--output=" + file}, kwin.kavriEnvironment());
    EXPECT_EQ(off.status, 2) << off.err.toStdString();
    const Ended second = kavri({"--screen=1", "--output=" + file}, kwin.kavriEnvironment());
    ASSERT_EQ(second.status, 0) << second.err.toStdString();
    EXPECT_EQ(differingPixels(QImage(file), desktop.copy(1920, 0, 1920, 1200)), 0);

    const QString chosen = kwin.path("chosen.png");
    KavriRun chooser({"--region", "--output=" + chosen}, kwin.kavriEnvironment());
    ASSERT_TRUE(kwin.fullScreenOn(chooser.pid(), 2)) << "no overlay on both outputs";
    ASSERT_TRUE(kwin.movePointer({"move", "1400", "100", "wait", "200", "down", "wait", "100", "move", "1500",
        "200", "wait", "100", "move", "1700", "300", "wait", "100", "up"}));
    const Ended dragged = chooser.finish();
    ASSERT_EQ(dragged.status, 0) << dragged.err.toStdString();
    EXPECT_EQ(differingPixels(QImage(chosen), desktop.copy(2100, 150, 450, 300)), 0);

    // The keys alone, where the pointer entered: a device pixel each, ten
    // with Shift.
    const QString keyed = kwin.path("keyed.png");
    KavriRun byKeys({"--region", "--output=" + keyed}, kwin.kavriEnvironment());
    ASSERT_TRUE(kwin.fullScreenOn(byKeys.pid(), 2)) << "no overlay on both outputs";
    ASSERT_TRUE(kwin.movePointer({"move", "1500", "200", "wait", "200", "keys", "space", "keys",
        "shift+Right", "keys", "Right", "keys", "Right", "keys", "Down", "keys", "Down", "keys", "Return"}));
    const Ended typed = byKeys.finish();
    ASSERT_EQ(typed.status, 0) << typed.err.toStdString();
    EXPECT_EQ(differingPixels(QImage(keyed), desktop.copy(2250, 300, 12, 2)), 0);
}

// The active window comes with its frame (the title bar KWin or Qt draws),
// exactly as the screen shows it.
TEST(Kde, ActiveWindowComesWithItsFrame)
{
    ONLY_ON_KDE();
    const QImage pattern = rgb(patternImage(260, 180, 43));
    QLabel framed;
    framed.setWindowTitle("Kavri test framed window");
    framed.setPixmap(QPixmap::fromImage(pattern));
    framed.setContentsMargins(0, 0, 0, 0);
    framed.show();
    QRect inner;
    QImage screen;
    ASSERT_TRUE(
        waitFor([&] { return !(inner = findPicture(screen = desktop().screen(), pattern)).isEmpty(); }, 8000))
        << "the framed window is not on the screen";
    QTemporaryDir dir;
    const QString file = dir.filePath("w.png");
    const Ended run = kavri({"--window", "--output=" + file});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QImage window(file);
    EXPECT_GT(window.height(), pattern.height()) << "no frame";
    // The contents inside the picture, a title bar above them, and the
    // whole picture where the screen shows the window.
    const QRect contents = findPicture(window, pattern);
    ASSERT_FALSE(contents.isEmpty()) << "the window's contents are not in the picture";
    EXPECT_GT(contents.top(), 0) << "no title bar above the contents";
    const QRect where(inner.topLeft() - contents.topLeft(), window.size());
    EXPECT_EQ(differingPixels(screen.copy(where), rgb(window)), 0) << "not the screen's pixels";
}
