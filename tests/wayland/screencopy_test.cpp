// Kavri reads a wlroots compositor's screen through screencopy, as grim
// does: the same pixels, no desktop portal and no file on the way, the
// compositor's own pointer exactly when the arrow is asked for, outputs
// placed in the layout, and a clear failure when the compositor is silent.
// Also what the portal and wl-copy say when they fail.
#include "wayland_support.h"

#include "tests/support/kavri_test.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <pwd.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

using namespace WaylandTest;
using KavriTest::differingPixels;
using KavriTest::patternImage;
using KavriTest::rgb;
using KavriTest::runProgram;
using KavriTest::waitFor;

// wlroots' screencopy, and the wlr portal's file: sway's alone.
#define ON_SWAY_ONLY()                                                                                       \
    if (desktop().name() != "sway")                                                                          \
    GTEST_SKIP() << "wlroots' own protocol"

namespace {

QString swaymsg(const QStringList& args)
{
    QByteArray out;
    runProgram("swaymsg", args, &out);
    return QString::fromUtf8(out);
}

// The name the wlr portal always writes to, planted as another user
// would: a capture that went through the portal would replace it.
class PlantedPortalFile {
public:
    static constexpr const char* kPath = "/tmp/out.png";
    PlantedPortalFile()
    {
        QFile::remove(kPath);
        QFile f(kPath);
        if (f.open(QIODevice::WriteOnly))
            f.write(kContent);
        f.close();
        written_ = QFileInfo(kPath).lastModified();
    }
    ~PlantedPortalFile() { QFile::remove(kPath); }
    bool untouched() const
    {
        QFile f(kPath);
        return f.open(QIODevice::ReadOnly) && f.readAll() == kContent &&
            QFileInfo(kPath).lastModified() == written_;
    }

private:
    static inline const QByteArray kContent = "planted, not a picture";
    QDateTime written_;
};

// A session bus that is not there: no portal can answer.
const QMap<QString, QString> kNoPortal{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kavri-no-bus"}};

QImage grimWith(const QStringList& args)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("screen.png");
    if (runProgram("grim", args + QStringList{file}) != 0)
        return QImage();
    return rgb(QImage(file));
}

// sway's background where no window is.
constexpr QRgb kBackground = qRgb(0x30, 0x50, 0xa0);

int pixelsUnlikeBackground(const QImage& picture, const QRect& box)
{
    int count = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            count += (picture.pixel(x, y) & 0xffffff) != (kBackground & 0xffffff);
    return count;
}

// The overlay_cursor argument of every screencopy request a run sent.
QList<int> overlayCursorRequests(const QString& waylandDebug)
{
    static const QRegularExpression request(
        R"(zwlr_screencopy_manager_v1@\d+\.capture_output\(new id zwlr_screencopy_frame_v1@\d+, (\d+),)");
    QList<int> flags;
    for (auto m = request.globalMatch(waylandDebug); m.hasNext();)
        flags << m.next().captured(1).toInt();
    return flags;
}

}  // namespace

TEST(Screencopy, DesktopRegionsAndDragEqualGrimWithoutThePortal)
{
    ON_SWAY_ONLY();
    const QImage pattern = rgb(patternImage(300, 200, 41));
    ShownPicture shown(pattern, QPoint(350, 250));
    const QImage screen = desktop().screen();
    ASSERT_EQ(differingPixels(screen.copy(shown.rect()), pattern), 0)
        << "sway does not show the window as drawn";
    PlantedPortalFile planted;
    ASSERT_TRUE(planted.untouched());
    // Every picture the command line writes, from a session with no portal.
    QTemporaryDir dir;
    for (const auto& [region, expected] : {std::pair{QString("--desktop"), screen},
             std::pair{QString("--region=380,290,120,80"), pattern.copy(30, 40, 120, 80)}}) {
        SCOPED_TRACE(region.toStdString());
        const Ended run = kavri({region, "--output=" + dir.filePath("p.png")}, kNoPortal);
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_EQ(differingPixels(QImage(dir.filePath("p.png")), expected), 0);
    }

    const QString chosen = dir.filePath("chosen.png");
    KavriRun chooser({"--region", "--output=" + chosen}, kNoPortal);
    ASSERT_TRUE(waitFor([&] { return desktop().windowFullScreen(chooser.pid()).value_or(false); }, 10000))
        << "no overlay";
    KavriTest::pump(300);
    ASSERT_TRUE(desktop().movePointer({"move", "400", "270", "wait", "100", "down", "wait", "100", "move",
        "450", "300", "wait", "100", "move", "500", "320", "wait", "100", "up"}));
    const Ended dragged = chooser.finish();
    ASSERT_EQ(dragged.status, 0) << dragged.err.toStdString();
    EXPECT_EQ(differingPixels(QImage(chosen), pattern.copy(50, 20, 100, 50)), 0);

    EXPECT_TRUE(planted.untouched()) << "a capture went through the portal's file";
}

// The headless output draws its pointer into every frame, so the arrow's
// absence is seen in what Kavri asks of the compositor.
TEST(Screencopy, CompositorsPointerExactlyWhenTheArrowIsAsked)
{
    ON_SWAY_ONLY();
    const QPoint at(700, 600);
    swaymsg({"seat", "*", "hide_cursor", "0"});
    QProcess pointer;
    pointer.start(QString(KAVRI_BIN_DIR) + "/kavri-virtual-pointer",
        {"1280", "1024", "move", QString::number(at.x() + 1), QString::number(at.y()), "wait", "100", "move",
            QString::number(at.x()), QString::number(at.y()), "wait", "30000"});
    const QRect arrowBox(at, QSize(12, 18));
    const bool drawn = waitFor([&] { return pixelsUnlikeBackground(grimWith({"-c"}), arrowBox) > 30; }, 5000);
    const auto restore = qScopeGuard([&] {
        pointer.kill();
        pointer.waitForFinished();
        swaymsg({"seat", "*", "hide_cursor", "1000"});
        waitFor([&] { return pixelsUnlikeBackground(desktop().screen(), arrowBox) == 0; }, 5000);
    });
    ASSERT_TRUE(drawn) << "sway shows no pointer";
    // Drawn after the first move: the pointer stands still once two frames
    // a while apart agree.
    QImage settled = grimWith({"-c"});
    ASSERT_TRUE(waitFor(
        [&] {
            KavriTest::pump(150);
            const QImage now = grimWith({"-c"});
            return std::exchange(settled, now) == now;
        },
        5000))
        << "the pointer does not come to rest";

    QTemporaryDir dir;
    const QString file = dir.filePath("p.png");
    const Ended run = kavri({"--desktop", "--pointer", "--output=" + file}, kNoPortal);
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.isEmpty()) << "said the arrow is left out: " << run.err.toStdString();
    const QImage written(file);
    EXPECT_GT(pixelsUnlikeBackground(rgb(written), arrowBox), 30);
    EXPECT_EQ(differingPixels(written, grimWith({"-c"})), 0);

    for (const auto& [args, overlay] :
        {std::pair{QStringList{"--pointer"}, 1}, std::pair{QStringList{}, 0}}) {
        SCOPED_TRACE(overlay);
        const Ended traced =
            kavri(QStringList{"--desktop", "--output=" + file} + args, {{"WAYLAND_DEBUG", "client"}});
        ASSERT_EQ(traced.status, 0);
        const QList<int> flags = overlayCursorRequests(traced.err);
        ASSERT_FALSE(flags.isEmpty()) << "no screencopy request";
        EXPECT_EQ(flags, QList<int>(flags.size(), overlay));
    }
}

namespace {

// A headless sway of the test's own with outputs the shared one cannot
// have (it cannot remove one it made): two scales, turned and flipped.
class PrivateSway {
public:
    explicit PrivateSway(const QString& config)
    {
        const bool root = geteuid() == 0;
        const passwd* user = root ? getpwnam("kavri-test") : nullptr;
        QDir(dir_.path()).mkdir("run");
        QFile::setPermissions(dir_.path(),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                QFile::ReadOther | QFile::ExeOther);
        runtime_ = dir_.filePath("run");
        if (user && chown(QFile::encodeName(runtime_).constData(), user->pw_uid, user->pw_gid) != 0)
            return;
        QFile conf(dir_.filePath("sway.conf"));
        if (!conf.open(QIODevice::WriteOnly))
            return;
        conf.write(config.toUtf8());
        conf.close();
        QStringList command{"env", "-i", "PATH=/usr/bin:/bin", "HOME=/nonexistent",
            "XDG_RUNTIME_DIR=" + runtime_, "WLR_BACKENDS=headless", "WLR_HEADLESS_OUTPUTS=4",
            "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman", "XCURSOR_PATH=/nonexistent", "sway", "-c",
            conf.fileName()};
        if (user)
            command = QStringList{"setpriv", "--reuid=kavri-test", "--regid=kavri-test", "--clear-groups"} +
                command;
        sway_.setStandardOutputFile(dir_.filePath("sway.log"));
        sway_.setStandardErrorFile(dir_.filePath("sway.log"));
        sway_.start(command.takeFirst(), command);
        waitFor([&] { return !socket().isEmpty(); }, 10000);
    }
    ~PrivateSway()
    {
        sway_.terminate();
        if (!sway_.waitForFinished(3000))
            sway_.kill();
        sway_.waitForFinished();
    }
    QString socket() const
    {
        const QStringList found = QDir(runtime_).entryList({"wayland-?"}, QDir::System);
        return found.isEmpty() ? QString() : runtime_ + "/" + found.first();
    }
    QString dir() const { return dir_.path(); }
    QMap<QString, QString> kavriEnvironment() const
    {
        return {{"WAYLAND_DISPLAY", socket()}, {"SWAYSOCK", ""}};
    }
    QProcessEnvironment environment() const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("WAYLAND_DISPLAY", socket());
        return e;
    }
    // grim's picture of the whole layout, or of one output, without alpha.
    QImage grim(const QStringList& args = {}) const
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("g.png");
        QProcess grim;
        grim.setProcessEnvironment(environment());
        grim.start("grim", args + QStringList{file});
        grim.waitForFinished(10000);
        return rgb(QImage(file));
    }
    // How many of a program's windows are full-screen, from sway's tree.
    int fullScreenWindows(qint64 pid) const
    {
        const QStringList sockets = QDir(runtime_).entryList({"sway-ipc.*.sock"}, QDir::System);
        if (sockets.isEmpty())
            return 0;
        QByteArray out;
        runProgram("swaymsg", {"-s", runtime_ + "/" + sockets.first(), "-t", "get_tree"}, &out);
        return QString::fromUtf8(out).count(QRegularExpression(
            QString(R"("fullscreen_mode": 1,[^{}]*"pid": %1\b|"pid": %1,[^{}]*"fullscreen_mode": 1)")
                .arg(pid)));
    }
    // The virtual pointer's steps (kavri-virtual-pointer's), in the layout.
    bool pointer(QSize layout, const QStringList& steps) const
    {
        QProcess pointer;
        pointer.setProcessEnvironment(environment());
        pointer.start(QString(KAVRI_BIN_DIR) + "/kavri-virtual-pointer",
            QStringList{QString::number(layout.width()), QString::number(layout.height())} + steps);
        return pointer.waitForFinished(10000) && pointer.exitCode() == 0;
    }
    // Moves the virtual pointer through the layout's points, the button
    // held from the first to the last.
    bool drag(QSize layout, const QList<QPoint>& points) const
    {
        QStringList steps;
        for (int i = 0; i < points.size(); ++i) {
            steps << "move" << QString::number(points[i].x()) << QString::number(points[i].y()) << "wait"
                  << "100";
            if (i == 0)
                steps << "down"
                      << "wait"
                      << "100";
        }
        return pointer(layout, steps << "up");
    }

private:
    QTemporaryDir dir_;
    QString runtime_;
    QProcess sway_;
};

}  // namespace

TEST(Screencopy, OutputsTurnedAndScaledArePlacedAsGrimPlacesThem)
{
    ON_SWAY_ONLY();
    QTemporaryDir pictures;
    // A picture with no symmetry, readable by sway's user.
    const QString wallpaper = pictures.filePath("wall.png");
    ASSERT_TRUE(patternImage(160, 120, 42).save(wallpaper));
    QFile::setPermissions(pictures.path(),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    QFile::setPermissions(wallpaper, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    // Logical layout: 320x240 at (0,0); 150x200 at (320,40), turned;
    // 160x120 at (0,240), flipped; 80x100 at (160,240), flipped and
    // turned; the rest black. Every output at scale 2, so no output is
    // resampled: 940 x 720 device pixels.
    PrivateSway sway(
        QString("output HEADLESS-1 resolution 640x480 position 0 0 scale 2\n"
                "output HEADLESS-2 resolution 400x300 position 320 40 scale 2 transform 90\n"
                "output HEADLESS-3 resolution 320x240 position 0 240 scale 2 transform flipped-180\n"
                "output HEADLESS-4 resolution 200x160 position 160 240 scale 2 transform flipped-90\n"
                "output * bg %1 fill\n"
                "seat * hide_cursor 1\n"
                "xwayland disable\n")
            .arg(wallpaper));
    const QString socket = sway.socket();
    ASSERT_FALSE(socket.isEmpty()) << "the private sway did not start: see " << sway.dir().toStdString();
    const QMap<QString, QString> env{{"WAYLAND_DISPLAY", socket}, {"SWAYSOCK", ""}};
    const auto grimThere = [&] {
        QTemporaryDir dir;
        const QString file = dir.filePath("g.png");
        QProcess grim;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("WAYLAND_DISPLAY", socket);
        grim.setProcessEnvironment(e);
        grim.start("grim", {file});
        grim.waitForFinished(10000);
        return rgb(QImage(file));
    };
    // Shown once every output has drawn its background, the same twice.
    QImage reference;
    ASSERT_TRUE(waitFor(
        [&] {
            const QImage before = grimThere();
            reference = grimThere();
            return !reference.isNull() && reference.pixel(10, 10) != qRgb(0, 0, 0) &&
                reference.pixel(700, 200) != qRgb(0, 0, 0) && reference.pixel(100, 600) != qRgb(0, 0, 0) &&
                reference.pixel(400, 580) != qRgb(0, 0, 0) && differingPixels(before, reference) == 0;
        },
        10000))
        << "the outputs never showed their backgrounds twice alike";
    ASSERT_EQ(reference.size(), QSize(940, 720));

    QTemporaryDir dir;
    const QString file = dir.filePath("layout.png");
    const Ended run = kavri({"--desktop", "--output=" + file}, env);
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QImage written = rgb(QImage(file));
    ASSERT_EQ(written.size(), QSize(940, 720));
    EXPECT_EQ(differingPixels(written, reference), 0);
    EXPECT_EQ(written.pixel(900, 20), qRgb(0, 0, 0)) << "the gap above the turned output";
    EXPECT_EQ(written.pixel(900, 700), qRgb(0, 0, 0)) << "the gap beside the flipped one";
    // A region across an output's edge and the gap.
    const Ended part = kavri({"--region=600,60,200,100", "--output=" + file}, env);
    ASSERT_EQ(part.status, 0) << part.err.toStdString();
    EXPECT_EQ(differingPixels(QImage(file), reference.copy(600, 60, 200, 100)), 0);
}

namespace {

// Outputs of their own wallpapers, unlike each other and without symmetry,
// readable by sway's user.
class Wallpapers {
public:
    explicit Wallpapers(int count)
    {
        QFile::setPermissions(dir_.path(),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        for (int i = 0; i < count; ++i) {
            const QString file = dir_.filePath(QString("wall%1.png").arg(i));
            patternImage(160, 100, 50 + i).save(file);
            QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
            files_ << file;
        }
    }
    QString operator[](int i) const { return files_[i]; }

private:
    QTemporaryDir dir_;
    QStringList files_;
};

// Two outputs side by side (mode, place and scale each), floating windows
// without borders, as the shared sway has them.
QString twoOutputs(const QString& first, const QString& second, const Wallpapers& walls)
{
    return QString("output HEADLESS-1 resolution %1 bg %3 fill\noutput HEADLESS-2 resolution %2 bg %4 fill\n"
                   "output HEADLESS-3 disable\noutput HEADLESS-4 disable\n"
                   "default_border none\nfor_window [app_id=\".*\"] floating enable\n"
                   "seat * hide_cursor 1\nxwayland disable\n")
        .arg(first, second, walls[0], walls[1]);
}

// A picture of grim's that has settled: every output drawn, the same twice.
QImage settled(const PrivateSway& sway, QSize size)
{
    QImage reference;
    const bool still = waitFor(
        [&] {
            const QImage before = sway.grim();
            reference = sway.grim();
            return reference.size() == size && differingPixels(before, reference) == 0 &&
                reference.pixel(size.width() - 1, 0) != qRgb(0, 0, 0) &&
                reference.pixel(0, 0) != qRgb(0, 0, 0);
        },
        10000);
    return still ? reference : QImage();
}

// How far apart two pictures of one size are, on average over every
// channel of every pixel: where an output is scaled up, grim's filter and
// Qt's differ a little, while a part misplaced differs wholly.
double meanDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 255;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum +=
                std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * a.width() * a.height());
}

// A rectangle dragged on the overlay in layout pixels, and the device
// rectangle of the desktop's picture it must give.
struct Drag {
    const char* what;
    QList<QPoint> points;
    QRect expected;
};

void expectDragsGive(const PrivateSway& sway, QSize layout, const QImage& desktop, const QList<Drag>& drags)
{
    QTemporaryDir dir;
    for (const Drag& d : drags) {
        SCOPED_TRACE(d.what);
        const QString chosen = dir.filePath("chosen.png");
        QFile::remove(chosen);
        KavriRun chooser({"--region", "--output=" + chosen}, sway.kavriEnvironment());
        ASSERT_TRUE(waitFor([&] { return sway.fullScreenWindows(chooser.pid()) == 2; }, 10000))
            << "the overlay does not cover both outputs";
        KavriTest::pump(300);
        ASSERT_TRUE(sway.drag(layout, d.points));
        const Ended dragged = chooser.finish();
        ASSERT_EQ(dragged.status, 0) << dragged.err.toStdString();
        const QImage picture(chosen);
        EXPECT_EQ(picture.size(), d.expected.size());
        EXPECT_EQ(differingPixels(picture, desktop.copy(d.expected)), 0);
    }
}

}  // namespace

// A laptop at scale 1 beside a monitor at scale 2: the desktop at the
// larger scale as grim takes it, each output in its own pixels, and the
// overlay on both, a drag on either or across them giving the device
// rectangle under the band.
TEST(ScreencopyOutputs, TwoOutputsOfDifferentScales)
{
    ON_SWAY_ONLY();
    const Wallpapers walls(2);
    const PrivateSway sway(
        twoOutputs("1280x800 position 0 0 scale 1", "2560x1600 position 1280 0 scale 2", walls));
    ASSERT_FALSE(sway.socket().isEmpty())
        << "the private sway did not start: see " << sway.dir().toStdString();
    const QImage reference = settled(sway, QSize(5120, 1600));
    ASSERT_EQ(reference.size(), QSize(5120, 1600));

    QTemporaryDir dir;
    const QString file = dir.filePath("p.png");
    const auto capture = [&](const QString& what) {
        const Ended run = kavri({what, "--output=" + file}, sway.kavriEnvironment());
        EXPECT_EQ(run.status, 0) << what.toStdString() << ": " << run.err.toStdString();
        return rgb(QImage(file));
    };
    const QImage desktop = capture("--desktop");
    ASSERT_EQ(desktop.size(), reference.size());
    EXPECT_EQ(differingPixels(desktop.copy(2560, 0, 2560, 1600), reference.copy(2560, 0, 2560, 1600)), 0)
        << "the scale-2 output as it is";
    EXPECT_LT(meanDifference(desktop.copy(0, 0, 2560, 1600), reference.copy(0, 0, 2560, 1600)), 2.0)
        << "the scale-1 output scaled up where grim puts it";
    EXPECT_EQ(differingPixels(capture("--screen=0"), sway.grim({"-o", "HEADLESS-1"})), 0)
        << "the scale-1 output in its own 1280x800 pixels";
    EXPECT_EQ(differingPixels(capture("--screen=1"), sway.grim({"-o", "HEADLESS-2"})), 0);
    EXPECT_EQ(differingPixels(capture("--screen=HEADLESS-1"), sway.grim({"-o", "HEADLESS-1"})), 0)
        << "an output by wl_output's name";
    const Ended unknown = kavri({"--screen=DP-9", "--output=" + file}, sway.kavriEnvironment());
    EXPECT_EQ(unknown.status, 2);
    EXPECT_TRUE(unknown.err.contains("HEADLESS-1, HEADLESS-2")) << unknown.err.toStdString();
    EXPECT_EQ(differingPixels(capture("--region=2800,200,600,400"), reference.copy(2800, 200, 600, 400)), 0);
    const Ended off = kavri({"--region=5000,1500,400,300", "--output=" + file}, sway.kavriEnvironment());
    EXPECT_EQ(off.status, 2) << "off the 5120x1600 screen: " << off.err.toStdString();

    expectDragsGive(sway, QSize(2560, 800), desktop,
        {{"on the scale-2 output", {{1400, 100}, {1600, 200}, {1700, 300}}, QRect(2800, 200, 600, 400)},
            {"on the scale-1 output", {{100, 100}, {200, 200}, {300, 250}}, QRect(200, 200, 400, 300)},
            {"from the first into the second", {{1200, 100}, {1300, 200}, {1400, 300}},
                QRect(2400, 200, 400, 400)},
            {"from the second into the first, up and left", {{1400, 300}, {1300, 200}, {1200, 100}},
                QRect(2400, 200, 400, 400)}});

    // Esc reaches the overlay at once, whichever output has the keyboard
    // (wtype's keyboard is new to the compositor: a pause before the key).
    KavriRun abandoned({"--region", "--output=" + file}, sway.kavriEnvironment());
    ASSERT_TRUE(waitFor([&] { return sway.fullScreenWindows(abandoned.pid()) == 2; }, 10000));
    QFile::remove(file);
    QProcess escape;
    escape.setProcessEnvironment(sway.environment());
    escape.start("wtype", {"-s", "500", "-k", "Escape"});
    ASSERT_TRUE(escape.waitForFinished(10000));
    const Ended ended = abandoned.finish();
    EXPECT_EQ(ended.status, 1) << ended.err.toStdString();
    EXPECT_TRUE(ended.err.contains("abandoned")) << ended.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(file));

    // The keys alone, after the pointer came over the overlay: the corner
    // the pointer stood on, then the arrows a device pixel each (ten with
    // Shift), where no client can move the pointer itself.
    KavriRun keyed({"--region", "--output=" + file}, sway.kavriEnvironment());
    ASSERT_TRUE(waitFor([&] { return sway.fullScreenWindows(keyed.pid()) == 2; }, 10000));
    KavriTest::pump(300);
    ASSERT_TRUE(sway.pointer(QSize(2560, 800), {"move", "1500", "200", "wait", "100"}));
    QProcess keys;
    keys.setProcessEnvironment(sway.environment());
    keys.start("wtype",
        {"-s", "500", "-k", "space", "-M", "shift", "-k", "Right", "-k", "Right", "-m", "shift", "-k",
            "Right", "-k", "Down", "-k", "Down", "-k", "Down", "-k", "Return"});
    ASSERT_TRUE(keys.waitForFinished(10000));
    const Ended typed = keyed.finish();
    ASSERT_EQ(typed.status, 0) << typed.err.toStdString();
    EXPECT_EQ(differingPixels(QImage(file), desktop.copy(3000, 400, 21, 3)), 0);
}

// 150 % and 125 %: each output's own pixels, never resampled where the
// output has the layout's scale, and a drag mapped by the fractional scale.
TEST(ScreencopyOutputs, FractionalScalesKeepTheOutputsOwnPixels)
{
    ON_SWAY_ONLY();
    const Wallpapers walls(2);
    const PrivateSway sway(
        twoOutputs("1920x1200 position 0 0 scale 1.5", "1600x1000 position 1280 0 scale 1.25", walls));
    ASSERT_FALSE(sway.socket().isEmpty())
        << "the private sway did not start: see " << sway.dir().toStdString();
    const QImage reference = settled(sway, QSize(3840, 1200));
    ASSERT_EQ(reference.size(), QSize(3840, 1200));

    QTemporaryDir dir;
    const QString file = dir.filePath("p.png");
    const Ended run = kavri({"--desktop", "--output=" + file}, sway.kavriEnvironment());
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QImage desktop = rgb(QImage(file));
    ASSERT_EQ(desktop.size(), QSize(3840, 1200)) << "the layout at 1.5, as grim takes it";
    EXPECT_EQ(differingPixels(desktop.copy(0, 0, 1920, 1200), sway.grim({"-o", "HEADLESS-1"})), 0)
        << "the 1.5 output's own 1920x1200 pixels";
    const Ended second = kavri({"--screen=1", "--output=" + file}, sway.kavriEnvironment());
    ASSERT_EQ(second.status, 0) << second.err.toStdString();
    EXPECT_EQ(differingPixels(QImage(file), sway.grim({"-o", "HEADLESS-2"})), 0)
        << "the 1.25 output in its own 1600x1000 pixels";

    expectDragsGive(sway, QSize(2560, 800), desktop,
        {{"on the 1.5 output", {{100, 100}, {200, 200}, {300, 250}}, QRect(150, 150, 300, 225)}});
}

TEST(ScreencopyFailures, CompositorThatNeverAnswersFailsInTime)
{
    ON_SWAY_ONLY();
    // A socket that takes the connection and never says a word.
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("wayland-silent"));
    const int silent = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(size_t(path.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(silent, 4), 0);
    const auto closeSocket = qScopeGuard([&] { close(silent); });
    QElapsedTimer clock;
    clock.start();
    const Ended run = kavri({"--desktop", "--output=" + dir.filePath("never.png")},
        {{"WAYLAND_DISPLAY", QFile::decodeName(path)}, {"QT_QPA_PLATFORM", "xcb"},
            {"DISPLAY", qEnvironmentVariable("KAVRI_X11_DISPLAY")}});
    EXPECT_LT(clock.elapsed(), 15000);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.count('\n'), 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("コンポジターが 5 秒以内に画面を渡しませんでした")) << run.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("never.png")));
}

namespace {

// A wl-copy that fails as the real one does on a seat without a keyboard:
// what reaches the user is its own last line.
class FailingWlCopy {
public:
    FailingWlCopy()
    {
        QFile script(dir_.filePath("wl-copy"));
        script.open(QIODevice::WriteOnly);
        script.write("#!/bin/sh\ncat >/dev/null\necho 'Warning: no focus' >&2\n"
                     "echo 'This seat has no keyboard' >&2\nexit 1\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString path() const { return dir_.path() + ":" + qEnvironmentVariable("PATH"); }

private:
    QTemporaryDir dir_;
};

}  // namespace

TEST(ScreencopyFailures, WlCopysOwnReasonReachesTheCommandLine)
{
    ON_SWAY_ONLY();
    FailingWlCopy wlCopy;
    const Ended run = kavri({"--desktop"}, {{"PATH", wlCopy.path()}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.count('\n'), 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("clipboard") && run.err.contains("This seat has no keyboard"))
        << run.err.toStdString();
}

TEST(ScreencopyFailures, WlCopysOwnReasonReachesTheErrorBox)
{
    ON_SWAY_ONLY();
    FailingWlCopy wlCopy;
    qputenv("PATH", wlCopy.path().toLocal8Bit());
    KavriTest::TempConfig config;
    KavriTest::ModalScript dialogs;
    QString title, text;
    dialogs.expectMessage(&title, &text);
    Module2::CaptureWindow(KavriTest::platformParts(), Capture::Target::Desktop);
    EXPECT_EQ(dialogs.pending(), 0);
    EXPECT_EQ(title, "Error");
    EXPECT_TRUE(text.contains("This seat has no keyboard")) << text.toStdString();
}

// What another user may plant under the name the wlr portal writes to: a
// link, or a pipe they read the screen from. Either way Kavri reads none of
// it and says where the picture went.
TEST(PortalFailures, LinkOrPipePlantedWhereThePortalWritesIsSaidSo)
{
    ON_SWAY_ONLY();
    QTemporaryDir dir;
    const QByteArray name = PlantedPortalFile::kPath;
    const auto removePlanted = qScopeGuard([] { QFile::remove(PlantedPortalFile::kPath); });
    for (const char* planted : {"link", "pipe"}) {
        SCOPED_TRACE(planted);
        QFile::remove(PlantedPortalFile::kPath);
        QProcess reader;
        if (planted == std::string_view("link")) {
            ASSERT_TRUE(QFile::link(dir.filePath("victim.png"), PlantedPortalFile::kPath));
        } else {
            ASSERT_EQ(mkfifo(name.constData(), 0666), 0);
            // The planter's end: the portal's writer finishes once it is read.
            reader.setStandardOutputFile(QProcess::nullDevice());
            reader.start("cat", {PlantedPortalFile::kPath});
        }
        const Ended run = kavri({"--desktop", "--output=" + dir.filePath("never.png")}, portalOnly());
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(
            run.err.contains("スクリーンショットサービス") && run.err.contains("通常のファイルではなく"))
            << run.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("never.png")));
        reader.kill();
        reader.waitForFinished();
    }
}
