// --notify on the Wayland desktops' own notification servers: mako on
// sway (read back with makoctl, clicked with the pointer), GNOME Shell's
// (its Notify call and reply read with dbus-monitor). The KWin desktop
// runs no plasmashell, so no notification server.
#include "wayland_support.h"

#include "tests/support/kavri_test.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPainter>
#include <QRegularExpression>
#include <QScopeGuard>
#include <gtest/gtest.h>

#include <csignal>

using namespace WaylandTest;
using KavriTest::runProgram;
using KavriTest::waitFor;

#define ON_SWAY_ONLY()                                                                                       \
    if (desktop().name() != "sway")                                                                          \
    GTEST_SKIP() << "mako serves wlroots desktops"
#define ON_GNOME_ONLY()                                                                                      \
    if (desktop().name() != "gnome")                                                                         \
    GTEST_SKIP() << "GNOME Shell's own server"

namespace {

const QString kService = "org.freedesktop.Notifications";

// A connection of the test's own to the desktop's bus: the process's
// default one stays untouched for Kavri's code under test.
QDBusConnection desktopBus()
{
    return QDBusConnection::connectToBus(
        qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), "kavri-test-notify");
}

// mako on the desktop's bus for one case, ended with it, so that no other
// case meets a notification server.
class Mako {
public:
    Mako() : bus_(desktopBus())
    {
        mako_.setStandardOutputFile(QProcess::nullDevice());
        mako_.start("mako", {"--config", "/dev/null"});
        // Its own name, not one the bus started for the asking.
        started_ = mako_.waitForStarted() &&
            waitFor(
                [&] {
                    const auto owner = bus_.interface()->servicePid(kService);
                    return owner.isValid() && qint64(owner.value()) == mako_.processId();
                },
                10000);
    }
    ~Mako()
    {
        mako_.terminate();
        if (!mako_.waitForFinished(3000)) {
            mako_.kill();
            mako_.waitForFinished();
        }
    }
    bool started() const { return started_; }

    // The notifications shown, newest first: summary | body | actions.
    QStringList shown()
    {
        QByteArray json;
        if (runProgram("makoctl", {"list"}, &json) != 0)
            return {"makoctl list failed"};
        QStringList all;
        for (const QJsonValue n : QJsonDocument::fromJson(json)["data"][0].toArray()) {
            QStringList actions;
            const QJsonObject given = n["actions"]["data"].toObject();
            for (auto it = given.begin(); it != given.end(); ++it)
                actions << it.key() + "=" + it.value().toString();
            all << n["summary"]["data"].toString() + " | " + n["body"]["data"].toString() + " | " +
                    actions.join(',');
        }
        return all;
    }
    void dismissAll() { runProgram("makoctl", {"dismiss", "--all"}); }

private:
    QDBusConnection bus_;
    QProcess mako_;
    bool started_ = false;
};

bool isRed(QRgb p) { return qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60; }
bool isGreen(QRgb p) { return qGreen(p) > 200 && qRed(p) < 60 && qBlue(p) < 60; }

// A red-and-green thumbnail on the screen outside a window: the rectangle
// of both colours when red lies wholly left of green in the same rows, as
// in the picture (rows read at a wrong length come out sheared and in
// other colours); else null.
QRect thumbnailOutside(const QRect& window)
{
    const QImage screen = desktop().screen();
    QRect red, green;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x) {
            const QRgb p = screen.pixel(x, y);
            if (window.contains(x, y))
                continue;
            if (isRed(p))
                red |= QRect(x, y, 1, 1);
            else if (isGreen(p))
                green |= QRect(x, y, 1, 1);
        }
    // Scaled, the edge rows blend into the background.
    if (red.isEmpty() || green.isEmpty() || red.right() >= green.left() ||
        std::abs(red.top() - green.top()) > 1 || std::abs(red.bottom() - green.bottom()) > 1)
        return QRect();
    return red | green;
}

// A viewer that writes its token and arguments into a file instead.
struct FakeViewer {
    QTemporaryDir dir;
    FakeViewer()
    {
        QDir(dir.path()).mkdir("bin");
        QFile viewer(dir.filePath("bin/xdg-open"));
        if (viewer.open(QIODevice::WriteOnly))
            viewer.write(QString("#!/bin/sh\necho \"${XDG_ACTIVATION_TOKEN:-no token}\" \"$@\" > '%1'\n")
                             .arg(opened())
                             .toUtf8());
        viewer.close();
        viewer.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString opened() const { return dir.filePath("opened"); }
    QMap<QString, QString> environment() const
    {
        return {{"PATH", dir.filePath("bin") + ":" + qEnvironmentVariable("PATH")}};
    }
};

}  // namespace

TEST(WaylandNotifications, MakoShowsEachOutcomeAndItsClickOpensTheFileWithTheToken)
{
    ON_SWAY_ONLY();
    Mako mako;
    ASSERT_TRUE(mako.started()) << "mako did not take the notifications' name";
    QImage halves(300, 200, QImage::Format_RGB32);
    halves.fill(qRgb(0, 255, 0));
    QPainter(&halves).fillRect(0, 0, 150, 200, QColor(255, 0, 0));
    ShownPicture shown(halves, QPoint(100, 100));
    const QPoint at = shown.rect().topLeft();

    // 30 pixels wide: thumbnail rows of 90 bytes, 92 with their filler.
    const Ended copied =
        kavri({QString("--region=%1,%2,30,20").arg(at.x() + 135).arg(at.y() + 90), "--notify"});
    ASSERT_EQ(copied.status, 0) << copied.err.toStdString();
    EXPECT_EQ(copied.err, "");
    EXPECT_EQ(mako.shown(), QStringList{"クリップボードに転送しました | 30 x 20 ピクセル | "});
    QRect thumbnail;
    EXPECT_TRUE(waitFor([&] { return !(thumbnail = thumbnailOutside(shown.rect())).isEmpty(); }, 5000));
    // At its size; mako may place it between pixels.
    EXPECT_LE(std::abs(thumbnail.width() - 30) + std::abs(thumbnail.height() - 20), 2)
        << thumbnail.width() << "x" << thumbnail.height();
    mako.dismissAll();

    FakeViewer viewer;
    QTemporaryDir dir;
    const QString file = dir.filePath("shot.png");
    const Ended saved =
        kavri({QString("--region=%1,%2,300,200").arg(at.x()).arg(at.y()), "--output=" + file, "--notify"},
            viewer.environment());
    ASSERT_EQ(saved.status, 0) << saved.err.toStdString();
    EXPECT_EQ(saved.err, "");
    EXPECT_EQ(mako.shown(),
        QStringList{"shot.png に保存しました | 300 x 200 ピクセル\n" + dir.path() + " | default=開く"});
    ASSERT_TRUE(waitFor([&] { return !(thumbnail = thumbnailOutside(shown.rect())).isEmpty(); }, 5000))
        << "no thumbnail on the screen";
    const QPoint click = thumbnail.center();
    ASSERT_TRUE(desktop().movePointer({"move", QString::number(click.x()), QString::number(click.y()), "wait",
        "100", "down", "wait", "100", "up"}));
    ASSERT_TRUE(waitFor([&] { return QFileInfo(viewer.opened()).size() > 0; }, 5000)) << "no viewer started";
    QFile opened(viewer.opened());
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    const QStringList words = QString::fromUtf8(opened.readAll()).trimmed().split(' ');
    // sway's token for mako's click, so that the viewer's window takes the focus.
    EXPECT_EQ(words.size(), 2);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{16,}$").match(words.value(0)).hasMatch())
        << words.value(0).toStdString();
    EXPECT_EQ(words.value(1), file);
    EXPECT_TRUE(mako.shown().isEmpty()) << "the clicked notification stayed";

    // Its reason in markup, which mako reads.
    const Ended failed = kavri({"--screen=a&b", "--output=" + dir.filePath("no.png"), "--notify"});
    EXPECT_EQ(failed.status, 2);
    const QString reason = failed.err.section('\n', 0, 0).remove(QRegularExpression("^Kavri: "));
    ASSERT_TRUE(reason.startsWith("--screen=a&b: ")) << failed.err.toStdString();
    EXPECT_EQ(
        mako.shown(), QStringList{"画面をキャプチャできませんでした | " + reason.toHtmlEscaped() + " | "});
}

namespace {

// One message as dbus-monitor prints it: its header's fields and its
// arguments' lines, blanks simplified.
struct Monitored {
    QMap<QString, QString> header;
    QString kind;
    QString arguments;
};

QList<Monitored> monitoredMessages(const QString& printed)
{
    QList<Monitored> all;
    static const QRegularExpression field("(\\S+)=(\\S+)");
    for (const QString& line : printed.split('\n')) {
        if (line.startsWith("method call") || line.startsWith("method return") || line.startsWith("error") ||
            line.startsWith("signal")) {
            Monitored m;
            m.kind = line.section(" time=", 0, 0);
            for (auto it = field.globalMatch(line); it.hasNext();) {
                const auto match = it.next();
                m.header.insert(match.captured(1), match.captured(2).remove(';'));
            }
            all << m;
        } else if (!all.isEmpty()) {
            all.last().arguments += line.simplified() + "\n";
        }
    }
    return all;
}

}  // namespace

// GNOME Shell takes the notice: its Notify call and GNOME Shell's reply as
// the bus carries them.
TEST(WaylandNotifications, GnomeShellAnswersTheNotifyCallWithItsNotification)
{
    ON_GNOME_ONLY();
    QDBusConnection bus = desktopBus();
    const QString shell = bus.interface()->serviceOwner(kService);
    ASSERT_FALSE(shell.isEmpty()) << "no notification server on GNOME's bus";
    // GNOME Shell's service that hands the calls on to the shell.
    const QDBusMessage server =
        bus.call(QDBusMessage::createMethodCall(
                     kService, "/org/freedesktop/Notifications", kService, "GetServerInformation"),
            QDBus::Block, 5000);
    ASSERT_EQ(server.arguments().value(0).toString(), "gnome-shell") << server.errorMessage().toStdString();
    QProcess monitor;
    monitor.setProcessChannelMode(QProcess::MergedChannels);
    monitor.start("dbus-monitor",
        {"--session", "type='method_call',interface='" + kService + "',member='Notify'",
            "type='method_return',sender='" + shell + "'", "type='error',sender='" + shell + "'"});
    const auto stopMonitor = qScopeGuard([&] {
        monitor.kill();
        monitor.waitForFinished();
    });
    QString printed;
    const auto readMonitor = [&] {
        monitor.waitForReadyRead(5);
        printed += QString::fromUtf8(monitor.readAll());
    };
    // It prints the name it lost on becoming a monitor.
    ASSERT_TRUE(waitFor([&] { return readMonitor(), printed.contains("NameLost"); }, 10000))
        << printed.toStdString();

    QTemporaryDir dir;
    const QString file = dir.filePath("shot.png");
    const Ended saved = kavri({"--region=100,100,300,200", "--output=" + file, "--notify"});
    ASSERT_EQ(saved.status, 0) << saved.err.toStdString();
    EXPECT_EQ(saved.err, "");
    std::optional<Monitored> call, reply;
    const auto found = [&] {
        readMonitor();
        call.reset();
        reply.reset();
        for (const Monitored& m : monitoredMessages(printed)) {
            // Kavri's, not the one the service hands on to the shell.
            if (m.header.value("member") == "Notify" && m.header.value("destination") == kService)
                call = m;
            else if (call && m.header.value("reply_serial") == call->header.value("serial") &&
                m.header.value("destination") == call->header.value("sender"))
                reply = m;
        }
        return reply.has_value();
    };
    ASSERT_TRUE(waitFor(found, 5000)) << printed.toStdString();
    EXPECT_EQ(reply->kind, "method return") << reply->arguments.toStdString();
    const QString arguments = call->arguments;
    for (const QString& part : QStringList{"string \"Kavri\"\n", "string \"shot.png に保存しました\"\n",
             "string \"300 x 200 ピクセル\n" + dir.path() + "\"\n", "string \"default\"\nstring \"開く\"\n",
             "string \"desktop-entry\"\nvariant string \"kavri\"\n",
             "string \"image-data\"\nvariant struct {\nint32 128\nint32 85\nint32 384\n"})
        EXPECT_TRUE(arguments.contains(part))
            << part.toStdString() << " is not in " << arguments.toStdString();
    const QRegularExpressionMatch id = QRegularExpression("^uint32 (\\d+)\n$").match(reply->arguments);
    ASSERT_TRUE(id.hasMatch()) << reply->arguments.toStdString();

    // The sender waits for the click on the notification, GNOME's
    // default action; only it may close the notification, so it is ended
    // here.
    const auto senderPid = bus.interface()->servicePid(call->header.value("sender"));
    ASSERT_TRUE(senderPid.isValid()) << "the sender did not wait for the click";
    QFile command(QString("/proc/%1/cmdline").arg(senderPid.value()));
    ASSERT_TRUE(command.open(QIODevice::ReadOnly));
    ASSERT_TRUE(command.readAll().contains("--notification-sender"));
    ::kill(pid_t(senderPid.value()), SIGTERM);
}
