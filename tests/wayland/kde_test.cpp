// Kavri on KDE Plasma: pictures through KWin's own screenshot interface,
// exact and with the pointer exactly when asked; the desktop portal when
// KWin refuses a program no desktop entry names, with notes that tell the
// truth about the pointer; a home without Pictures; KWin at scale 2.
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

// A KWin of its own at scale 2 (a 1280 x 1024 layout on 2560 x 2048 device
// pixels): the picture is the device pixels, not padded, equal to
// Spectacle's.
TEST(Kde, AtScaleTwoTheDesktopIsExactNotPadded)
{
    ONLY_ON_KDE();
    QTemporaryDir dir;
    const QString bus = "unix:path=" + dir.filePath("bus");
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("DBUS_SESSION_BUS_ADDRESS", bus);
    e.insert("XDG_DATA_DIRS", qEnvironmentVariable("KAVRI_KDE_DATA_DIRS"));
    e.insert("XDG_CACHE_HOME", qEnvironmentVariable("HOME") + "/.cache");
    e.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    e.remove("WAYLAND_DISPLAY");
    QProcess daemon, kwin;
    daemon.setProcessEnvironment(e);
    daemon.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--address=" + bus});
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(dir.filePath("bus")); }, 10000));
    kwin.setProcessEnvironment(e);
    kwin.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    kwin.setStandardOutputFile(QProcess::nullDevice());
    kwin.start(qEnvironmentVariable("KAVRI_KDE_KWIN"),
        {"--virtual", "--width", "1280", "--height", "1024", "--scale", "2", "--no-lockscreen", "--socket",
            "wayland-kavri-scale2"});
    const QString socket = qEnvironmentVariable("XDG_RUNTIME_DIR") + "/wayland-kavri-scale2";
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(socket); }, 20000)) << "KWin at scale 2 did not start";
    KavriTest::pump(1500);
    const QMap<QString, QString> there{{"WAYLAND_DISPLAY", socket}, {"DBUS_SESSION_BUS_ADDRESS", bus}};
    const QString file = dir.filePath("d.png"), reference = dir.filePath("s.png");
    const Ended run = kavri({"--desktop", "--output=" + file}, there);
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    QProcess spectacle;
    QProcessEnvironment se = e;
    se.insert("WAYLAND_DISPLAY", socket);
    spectacle.setProcessEnvironment(se);
    spectacle.start("spectacle", {"--background", "--nonotify", "--fullscreen", "--output", reference});
    spectacle.waitForFinished(20000);
    EXPECT_EQ(QImage(file).size(), QSize(2560, 2048));
    EXPECT_EQ(QImage(reference).size(), QSize(2560, 2048));
    EXPECT_TRUE(sameAsScreenAround(rgb(QImage(file)), rgb(QImage(reference))));
    // A region is in device pixels too, to the pixel.
    const QString part = dir.filePath("r.png");
    const Ended region = kavri({"--region=1001,601,333,222", "--output=" + part}, there);
    ASSERT_EQ(region.status, 0) << region.err.toStdString();
    EXPECT_EQ(differingPixels(QImage(part), rgb(QImage(reference)).copy(1001, 601, 333, 222)), 0);
    kwin.terminate();
    daemon.terminate();
    kwin.waitForFinished();
    daemon.waitForFinished();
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
