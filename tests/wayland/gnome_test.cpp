// GNOME's own cases: at scale 2 the desktop is the portal's picture, not
// padded; a screenshot permission denied in GNOME's dialog, or never
// answered, ends in Kavri's message.
#include "gnome_desktop.h"

#include "tests/support/kavri_test.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace WaylandTest;
using KavriTest::differingPixels;
using KavriTest::runProgram;
using KavriTest::waitFor;

namespace {

#define ON_GNOME_ONLY()                                                                                      \
    if (desktop().name() != "gnome")                                                                         \
    GTEST_SKIP() << "GNOME's own behaviour"

// Another headless GNOME of scripts/gnome.sh, stopped at the end: cases
// that leave GNOME's state changed (a dialog, a permission) or need another
// monitor have one of their own.
class OwnGnome {
public:
    explicit OwnGnome(const QStringList& args)
    {
        QByteArray out;
        runProgram("bash", QStringList{QString(KAVRI_SOURCE_DIR) + "/scripts/gnome.sh"} + args, &out, 60000);
        for (const QString& line : QString::fromUtf8(out).split('\n')) {
            const int eq = line.indexOf('=');
            if (line.startsWith("export ") && eq > 0)
                vars_.insert(line.mid(7, eq - 7), unquote(line.mid(eq + 1)));
        }
    }
    ~OwnGnome()
    {
        patterns_.kill();
        patterns_.waitForFinished();
        drivers_.clear();
        if (!vars_.value("KAVRI_GNOME_STOP").isEmpty())
            runProgram("bash", {"-c", vars_.value("KAVRI_GNOME_STOP")});
    }
    // Keys and pointer for that desktop; the pointer in the pixels of a
    // monitor (a connector's, or the primary one's).
    Desktop& driver(const QString& monitor = QString())
    {
        auto& driver = drivers_[monitor];
        if (!driver)
            driver = makeGnomeDesktop(vars_.value("KAVRI_GNOME_BUS"), monitor);
        return *driver;
    }
    QString error() const
    {
        return vars_.isEmpty() ? QString("gnome.sh printed nothing") : vars_.value("KAVRI_GNOME_ERROR");
    }
    // Kavri's desktop once kavri-show-pattern draws on every monitor: the
    // pattern's neighbours differ at each x given (one on each monitor), and
    // two captures in a row agree (GNOME animates a window as it maps);
    // null when it does not show in time.
    QImage patternedDesktop(QSize size, const QList<int>& xs)
    {
        if (patterns_.state() == QProcess::NotRunning) {
            patterns_.setStandardOutputFile(QProcess::nullDevice());
            patterns_.setProcessEnvironment(environment());
            patterns_.start(QString(KAVRI_BIN_DIR) + "/kavri-show-pattern", {"-platform", "wayland"});
        }
        QTemporaryDir dir;
        const QString file = dir.filePath("desk.png");
        QImage desktop;
        const bool shown = waitFor(
            [&] {
                if (kavri({"--desktop", "--output=" + file}, kavriEnvironment()).status != 0)
                    return false;
                const QImage before = desktop;
                desktop = KavriTest::rgb(QImage(file));
                return desktop.size() == size && desktop == before &&
                    std::all_of(xs.begin(), xs.end(),
                        [&](int x) { return desktop.pixel(x, 10) != desktop.pixel(x + 1, 10); });
            },
            10000);
        return shown ? desktop : QImage();
    }
    // Whether a corner the patterns turn over shows in GNOME Shell's own
    // picture within a few frames, as it does while nothing covers them.
    // Read through a driver's connection, which keeps the name GNOME Shell
    // serves screenshots to.
    bool cornerTurnedOverShows()
    {
        Desktop& seer = drivers_.empty() ? driver() : *drivers_.begin()->second;
        const QImage before = seer.screen();
        patterns_.write("\n");
        return !before.isNull() &&
            waitFor(
                [&] {
                    const QImage now = seer.screen();
                    return !now.isNull() && differingPixels(now, before) != 0;
                },
                1500);
    }
    // Until Kavri's overlay covers the screen: it shows the screen frozen,
    // so the corner no longer shows turned over.
    bool overlayShown(const KavriRun& run)
    {
        return waitFor([&] { return !cornerTurnedOverShows() && run.running(); }, 20000);
    }
    // The environment of a client of that desktop.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        const QMap<QString, QString> own = kavriEnvironment();
        for (auto it = own.begin(); it != own.end(); ++it)
            e.insert(it.key(), it.value());
        return e;
    }
    QMap<QString, QString> kavriEnvironment() const
    {
        return {{"WAYLAND_DISPLAY", vars_.value("KAVRI_GNOME_DISPLAY")},
            {"DBUS_SESSION_BUS_ADDRESS", vars_.value("KAVRI_GNOME_BUS")},
            {"XDG_RUNTIME_DIR", vars_.value("KAVRI_GNOME_RUNTIME")},
            {"HOME", vars_.value("KAVRI_GNOME_HOME")}};
    }
    // The screenshot permission as "Deny" or "Allow" in GNOME's dialog
    // leaves it in the permission store; none at all: GNOME asks.
    void forgetScreenshotPermission() const
    {
        QDBusConnection bus =
            QDBusConnection::connectToBus(vars_.value("KAVRI_GNOME_BUS"), "own-gnome-store");
        QDBusMessage m = QDBusMessage::createMethodCall("org.freedesktop.impl.portal.PermissionStore",
            "/org/freedesktop/impl/portal/PermissionStore", "org.freedesktop.impl.portal.PermissionStore",
            "DeletePermission");
        m << QString("screenshot") << QString("screenshot") << QString();
        bus.call(m, QDBus::Block, 10000);
        QDBusConnection::disconnectFromBus("own-gnome-store");
    }
    // GNOME Shell's own picture of its screen.
    QImage screen(const QString& file) const
    {
        QFile::remove(file);
        QDBusConnection bus = QDBusConnection::connectToBus(vars_.value("KAVRI_GNOME_BUS"), "own-gnome");
        bus.interface()->registerService("org.gnome.Screenshot");
        QDBusMessage m = QDBusMessage::createMethodCall(
            "org.gnome.Shell", "/org/gnome/Shell/Screenshot", "org.gnome.Shell.Screenshot", "Screenshot");
        m << false << false << file;
        bus.call(m, QDBus::Block, 10000);
        QDBusConnection::disconnectFromBus("own-gnome");
        return QImage(file);
    }

private:
    // printf %q quotes what the lines here hold with backslashes.
    static QString unquote(const QString& v)
    {
        QString plain;
        for (int i = 0; i < v.size(); ++i)
            if (v[i] != '\\' || ++i < v.size())
                plain += v[i];
        return plain == "''" ? QString() : plain;
    }
    QMap<QString, QString> vars_;
    std::map<QString, std::unique_ptr<Desktop>> drivers_;
    QProcess patterns_;
};

}  // namespace

TEST(Gnome, AtScaleTwoTheDesktopIsThePortalsPictureNotPadded)
{
    ON_GNOME_ONLY();
    OwnGnome scaled({"2560x2048", "2"});
    ASSERT_TRUE(scaled.error().isEmpty()) << scaled.error().toStdString();
    QTemporaryDir dir;
    const QImage before = scaled.screen(dir.filePath("shell.png"));
    ASSERT_EQ(before.size(), QSize(2560, 2048));
    const QString file = dir.filePath("desk.png");
    const Ended run = kavri({"--desktop", "--output=" + file}, scaled.kavriEnvironment());
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QImage written(file);
    ASSERT_EQ(written.size(), QSize(2560, 2048));
    const QImage after = scaled.screen(dir.filePath("shell2.png"));
    EXPECT_TRUE(differingPixels(written, before) == 0 || differingPixels(written, after) == 0);
    // A region is in device pixels too.
    const QString part = dir.filePath("part.png");
    const Ended region = kavri({"--region=2000,1500,400,300", "--output=" + part}, scaled.kavriEnvironment());
    ASSERT_EQ(region.status, 0) << region.err.toStdString();
    EXPECT_EQ(differingPixels(QImage(part), written.copy(2000, 1500, 400, 300)), 0);
}

// A laptop at scale 1 beside a monitor at scale 2, side by side in mutter's
// device pixels: the desktop is the portal's picture from the first run
// (a region off it refused), each monitor its part, and the overlay covers
// both, a drag on the second giving the device rectangle under the band.
TEST(Gnome, TwoMonitorsOfDifferentScales)
{
    ON_GNOME_ONLY();
    OwnGnome two({"1280x800,2560x1600", "1,2"});
    ASSERT_TRUE(two.error().isEmpty()) << two.error().toStdString();
    QTemporaryDir dir;
    const QString file = dir.filePath("desk.png");
    ASSERT_EQ(two.patternedDesktop(QSize(3840, 1600), {10, 2000}).size(), QSize(3840, 1600))
        << "the patterns do not show";
    const auto capture = [&](const QString& what) {
        const Ended run = kavri({what, "--output=" + file}, two.kavriEnvironment());
        EXPECT_EQ(run.status, 0) << what.toStdString() << ": " << run.err.toStdString();
        return KavriTest::rgb(QImage(file));
    };
    const QImage desktop = capture("--desktop");
    ASSERT_EQ(desktop.size(), QSize(3840, 1600));
    EXPECT_EQ(differingPixels(capture("--screen=0"), desktop.copy(0, 0, 1280, 800)), 0);
    EXPECT_EQ(differingPixels(capture("--screen=1"), desktop.copy(1280, 0, 2560, 1600)), 0);
    const Ended off = kavri({"--region=5000,2000,400,300", "--output=" + file}, two.kavriEnvironment());
    EXPECT_EQ(off.status, 2) << "off the 3840x1600 screen: " << off.err.toStdString();

    // The second monitor's driver is made before the overlay shows: its
    // screen cast starts meanwhile.
    Desktop& second = two.driver("Meta-1");
    const QString chosen = dir.filePath("chosen.png");
    ASSERT_TRUE(two.cornerTurnedOverShows()) << "the patterns do not turn their corner over";
    KavriRun chooser({"--region", "--output=" + chosen}, two.kavriEnvironment());
    ASSERT_TRUE(two.overlayShown(chooser)) << "no overlay: " << chooser.finish().err.toStdString();
    // From (720, 300) of the second monitor's pixels to (1320, 700).
    ASSERT_TRUE(second.movePointer({"move", "720", "300", "wait", "200", "down", "wait", "100", "move",
        "1000", "500", "wait", "100", "move", "1320", "700", "wait", "100", "up"}));
    const Ended dragged = chooser.finish();
    ASSERT_EQ(dragged.status, 0) << dragged.err.toStdString();
    const QImage picture(chosen);
    EXPECT_EQ(picture.size(), QSize(600, 400));
    EXPECT_EQ(differingPixels(picture, desktop.copy(2000, 300, 600, 400)), 0);
}

// A laptop at 150 % (mutter's fractional scaling, which lays out in logical
// pixels): the desktop is the monitor's own 1920 x 1200 pixels from the first
// run, a region off them refused, and a drag (mutter's pointer moves in
// the monitor's device pixels, 1.5 to a layout pixel) gives the device
// rectangle under the band.
TEST(Gnome, AFractionalScaleKeepsTheMonitorsOwnPixels)
{
    ON_GNOME_ONLY();
    OwnGnome laptop({"1920x1200", "1.5"});
    ASSERT_TRUE(laptop.error().isEmpty()) << laptop.error().toStdString();
    QTemporaryDir dir;
    const QString file = dir.filePath("desk.png");
    const QImage desktop = laptop.patternedDesktop(QSize(1920, 1200), {10});
    ASSERT_EQ(desktop.size(), QSize(1920, 1200)) << "the monitor's own pixels, once the pattern shows";
    const Ended off = kavri({"--region=1900,1100,100,200", "--output=" + file}, laptop.kavriEnvironment());
    EXPECT_EQ(off.status, 2) << off.err.toStdString();

    Desktop& input = laptop.driver();
    const QString chosen = dir.filePath("chosen.png");
    ASSERT_TRUE(laptop.cornerTurnedOverShows()) << "the patterns do not turn their corner over";
    KavriRun chooser({"--region", "--output=" + chosen}, laptop.kavriEnvironment());
    ASSERT_TRUE(laptop.overlayShown(chooser)) << "no overlay: " << chooser.finish().err.toStdString();
    ASSERT_TRUE(input.movePointer({"move", "150", "150", "wait", "200", "down", "wait", "100", "move", "300",
        "300", "wait", "100", "move", "450", "375", "wait", "100", "up"}));
    const Ended dragged = chooser.finish();
    ASSERT_EQ(dragged.status, 0) << dragged.err.toStdString();
    const QImage picture(chosen);
    EXPECT_EQ(picture.size(), QSize(300, 225)) << "layout (100,100)-(300,250) at 1.5";
    EXPECT_EQ(differingPixels(picture, desktop.copy(150, 150, 300, 225)), 0);

    // The keys alone, where the pointer entered: a device pixel each.
    const QString keyed = dir.filePath("keyed.png");
    KavriRun byKeys({"--region", "--output=" + keyed}, laptop.kavriEnvironment());
    ASSERT_TRUE(laptop.overlayShown(byKeys)) << "no overlay: " << byKeys.finish().err.toStdString();
    ASSERT_TRUE(input.movePointer({"move", "600", "450", "wait", "200"}));
    for (const char* key : {"space", "shift+Right", "Right", "Right", "Down", "Down", "Return"})
        ASSERT_TRUE(input.pressKeys(key));
    const Ended typed = byKeys.finish();
    ASSERT_EQ(typed.status, 0) << typed.err.toStdString();
    EXPECT_EQ(differingPixels(QImage(keyed), desktop.copy(600, 450, 12, 2)), 0);
}

// A denied permission is kept: every capture then fails at once, saying so.
TEST(Gnome, DenyInTheDialogGivesTheMessageAndLaterCapturesFailAtOnce)
{
    ON_GNOME_ONLY();
    OwnGnome gnome({});
    ASSERT_TRUE(gnome.error().isEmpty()) << gnome.error().toStdString();
    gnome.forgetScreenshotPermission();
    QTemporaryDir dir;
    const QString file = dir.filePath("never.png");
    Desktop& input = gnome.driver();
    const QImage before = input.screen();
    ASSERT_FALSE(before.isNull());
    KavriRun waiting({"--desktop", "--output=" + file}, gnome.kavriEnvironment());
    // GNOME asks "Allow Applications to Take Screenshots?" over the screen;
    // Escape denies.
    ASSERT_TRUE(waitFor(
        [&] {
            const QImage asking = input.screen();
            return !asking.isNull() && differingPixels(asking, before) > 10000;
        },
        15000))
        << "no dialog was shown";
    ASSERT_TRUE(waiting.running()) << "no dialog was shown: " << waiting.finish().err.toStdString();
    ASSERT_TRUE(input.pressKeys("Escape"));
    const Ended denied = waiting.finish();
    EXPECT_EQ(denied.status, 1);
    EXPECT_TRUE(denied.err.contains("許可されませんでした")) << denied.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(file));

    QElapsedTimer t;
    t.start();
    const Ended again = kavri({"--desktop", "--output=" + file}, gnome.kavriEnvironment());
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(again.err.contains("許可されませんでした")) << again.err.toStdString();
    EXPECT_LT(t.elapsed(), 5000);
}

// Unanswered, the portal gives up silently; Kavri says so at its own limit.
TEST(Gnome, NoAnswerInTheDialogEndsInTheMessage)
{
    ON_GNOME_ONLY();
    OwnGnome gnome({});
    ASSERT_TRUE(gnome.error().isEmpty()) << gnome.error().toStdString();
    gnome.forgetScreenshotPermission();
    QTemporaryDir dir;
    const QString file = dir.filePath("never.png");
    const Ended run = KavriRun({"--desktop", "--output=" + file}, gnome.kavriEnvironment()).finish(45000);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.contains("秒以内")) << run.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(file));
}
