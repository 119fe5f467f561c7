// GNOME's own cases: at scale 2 the desktop is the portal's picture, not
// padded; a screenshot permission denied in GNOME's dialog, or never
// answered, ends in Kavri's message.
#include "wayland_support.h"

#include "tests/support/kavri_test.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace WaylandTest;
using KavriTest::differingPixels;
using KavriTest::runProgram;

namespace {

#define ON_GNOME_ONLY()                                                                                      \
    if (desktop().name() != "gnome")                                                                         \
    GTEST_SKIP() << "GNOME's own behaviour"

// Another headless GNOME of scripts/gnome.sh, stopped at the end.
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
        if (!vars_.value("KAVRI_GNOME_STOP").isEmpty())
            runProgram("bash", {"-c", vars_.value("KAVRI_GNOME_STOP")});
    }
    QString error() const
    {
        return vars_.isEmpty() ? QString("gnome.sh printed nothing") : vars_.value("KAVRI_GNOME_ERROR");
    }
    QMap<QString, QString> kavriEnvironment() const
    {
        return {{"WAYLAND_DISPLAY", vars_.value("KAVRI_GNOME_DISPLAY")},
            {"DBUS_SESSION_BUS_ADDRESS", vars_.value("KAVRI_GNOME_BUS")},
            {"XDG_RUNTIME_DIR", vars_.value("KAVRI_GNOME_RUNTIME")},
            {"HOME", vars_.value("KAVRI_GNOME_HOME")}};
    }
    // GNOME Shell's own picture of its screen.
    QImage screen(const QString& file) const
    {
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
};

// The screenshot permission as the permission store keeps it, put back
// to "yes" (as after Allow) at the end.
class ScreenshotPermission {
public:
    explicit ScreenshotPermission(const QStringList& answer) { set(answer); }
    ScreenshotPermission() { remove(); }
    ~ScreenshotPermission() { set({"yes"}); }

private:
    static QDBusMessage store(const QString& method)
    {
        return QDBusMessage::createMethodCall("org.freedesktop.impl.portal.PermissionStore",
            "/org/freedesktop/impl/portal/PermissionStore", "org.freedesktop.impl.portal.PermissionStore",
            method);
    }
    static void set(const QStringList& answer)
    {
        QDBusMessage m = store("SetPermission");
        m << QString("screenshot") << true << QString("screenshot") << QString() << answer;
        QDBusConnection::sessionBus().call(m);
    }
    static void remove()
    {
        QDBusMessage m = store("DeletePermission");
        m << QString("screenshot") << QString("screenshot") << QString();
        QDBusConnection::sessionBus().call(m);
    }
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

// A denied permission is kept: every capture then fails at once, saying so.
TEST(Gnome, DenyInTheDialogGivesTheMessageAndLaterCapturesFailAtOnce)
{
    ON_GNOME_ONLY();
    ScreenshotPermission asked;
    QTemporaryDir dir;
    KavriRun waiting({"--desktop", "--output=" + dir.filePath("never.png")});
    // GNOME asks "Allow Applications to Take Screenshots?"; Escape denies.
    KavriTest::pump(2500);
    ASSERT_TRUE(waiting.running()) << "no dialog was shown: " << waiting.finish().err.toStdString();
    ASSERT_TRUE(desktop().pressKeys("Escape"));
    const Ended denied = waiting.finish();
    EXPECT_EQ(denied.status, 1);
    EXPECT_TRUE(denied.err.contains("許可されませんでした")) << denied.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("never.png")));

    QElapsedTimer t;
    t.start();
    const Ended again = kavri({"--desktop", "--output=" + dir.filePath("never.png")});
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(again.err.contains("許可されませんでした")) << again.err.toStdString();
    EXPECT_LT(t.elapsed(), 5000);
}

// Unanswered, the portal gives up silently; Kavri says so at its own limit.
TEST(Gnome, NoAnswerInTheDialogEndsInTheMessage)
{
    ON_GNOME_ONLY();
    ScreenshotPermission asked;
    QTemporaryDir dir;
    const Ended run = KavriRun({"--desktop", "--output=" + dir.filePath("never.png")}).finish(45000);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.contains("秒以内")) << run.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("never.png")));
    // The dialog may still stand: closed, and time for the portal to store
    // that before the permission is put back.
    desktop().pressKeys("Escape");
    KavriTest::pump(1500);
}
