// GNOME's own cases: at scale 2 the desktop is the portal's picture, not
// padded; a screenshot permission denied in GNOME's dialog, or never
// answered, ends in Kavri's message.
#include "gnome_desktop.h"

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
        driver_.reset();
        if (!vars_.value("KAVRI_GNOME_STOP").isEmpty())
            runProgram("bash", {"-c", vars_.value("KAVRI_GNOME_STOP")});
    }
    // Keys and pointer for that desktop.
    Desktop& driver()
    {
        if (!driver_)
            driver_ = makeGnomeDesktop(vars_.value("KAVRI_GNOME_BUS"));
        return *driver_;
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
    std::unique_ptr<Desktop> driver_;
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
    OwnGnome gnome({});
    ASSERT_TRUE(gnome.error().isEmpty()) << gnome.error().toStdString();
    gnome.forgetScreenshotPermission();
    QTemporaryDir dir;
    const QString file = dir.filePath("never.png");
    KavriRun waiting({"--desktop", "--output=" + file}, gnome.kavriEnvironment());
    // GNOME asks "Allow Applications to Take Screenshots?"; Escape denies.
    KavriTest::pump(2500);
    ASSERT_TRUE(waiting.running()) << "no dialog was shown: " << waiting.finish().err.toStdString();
    ASSERT_TRUE(gnome.driver().pressKeys("Escape"));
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
