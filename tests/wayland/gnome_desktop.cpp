// The headless GNOME Shell of scripts/gnome.sh. mutter's RemoteDesktop
// D-Bus interface types and moves the pointer (the headless seat has no
// devices until one is sent); GNOME Shell's own Screenshot interface reads
// the screen, which it serves to its screenshot tool's bus name, so the
// tests take that name. mutter places windows itself and tells clients
// nothing of them.
#include "gnome_desktop.h"

#include "tests/support/kavri_test.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QFile>
#include <QThread>

namespace WaylandTest {
namespace {

const QString kRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";
const QString kScreenCast = "org.gnome.Mutter.ScreenCast";
constexpr int kLeftButton = 0x110;  // BTN_LEFT

bool ok(const QDBusMessage& reply) { return reply.type() == QDBusMessage::ReplyMessage; }

// X keysyms of the keys the tests press.
quint32 keysym(const QString& key)
{
    static const QMap<QString, quint32> named = {{"ctrl", 0xffe3}, {"alt", 0xffe9}, {"shift", 0xffe1},
        {"escape", 0xff1b}, {"return", 0xff0d}, {"f4", 0xffc1}, {"delete", 0xffff}, {"tab", 0xff09},
        {"space", 0x20}, {"left", 0xff51}, {"up", 0xff52}, {"right", 0xff53}, {"down", 0xff54}};
    const QString k = key.toLower();
    if (named.contains(k))
        return named.value(k);
    return k.size() == 1 ? k.at(0).unicode() : 0;
}

class GnomeDesktop final : public Desktop {
public:
    // A connection of the driver's own, opened by address: the process's
    // default one (and libdbus's memory of the session's address) stays
    // untouched for Kavri's code under test.
    // The pointer moves in the monitor's pixels (a connector's, or the
    // primary one's).
    GnomeDesktop(const QString& busAddress, const QString& monitor)
        : bus_(QDBusConnection::connectToBus(busAddress, "kavri-test-driver " + busAddress + " " + monitor)),
          monitor_(monitor)
    {
        bus_.interface()->registerService(
            "org.gnome.Screenshot", QDBusConnectionInterface::ReplaceExistingService);
        // The seat gets its keyboard from the session: wl-copy and wl-paste
        // need one.
        startInput();
    }

    ~GnomeDesktop() override
    {
        if (!session_.isEmpty())
            call(kRemoteDesktop, session_, kRemoteDesktop + ".Session", "Stop");
    }

    QString name() const override { return "gnome"; }

    QImage screen() override
    {
        const QString file = shots_.filePath("screen.png");
        const QDBusMessage reply = call("org.gnome.Shell", "/org/gnome/Shell/Screenshot",
            "org.gnome.Shell.Screenshot", "Screenshot", {false, false, file});
        if (!ok(reply) || !reply.arguments().value(0).toBool())
            return QImage();
        const QImage picture = QImage(file).convertToFormat(QImage::Format_RGB32);
        QFile::remove(file);
        return picture;
    }

    bool pressKeys(const QString& chord) override
    {
        if (!startInput())
            return false;
        const QStringList keys = chord.split('+');
        for (const QString& k : keys)
            if (!key(keysym(k), true))
                return false;
        for (auto it = keys.rbegin(); it != keys.rend(); ++it)
            key(keysym(*it), false);
        KavriTest::pump(200);
        return true;
    }

    // mutter finds the key and level of each character's keysym.
    bool typeText(const QString& text) override
    {
        if (!startInput())
            return false;
        // Keys sent faster than the client reads them get lost.
        for (const QChar c : text) {
            if (!key(c.unicode(), true) || !key(c.unicode(), false))
                return false;
            KavriTest::pump(30);
        }
        KavriTest::pump(200);
        return true;
    }

    bool movePointer(const QStringList& steps) override
    {
        if (!startInput())
            return false;
        for (int i = 0; i < steps.size(); ++i) {
            const QString& step = steps[i];
            bool done = true;
            if (step == "move" && i + 2 < steps.size()) {
                done = ok(input("NotifyPointerMotionAbsolute",
                    {stream_, steps[i + 1].toDouble(), steps[i + 2].toDouble()}));
                i += 2;
            } else if (step == "down" || step == "up") {
                done = ok(input("NotifyPointerButton", {kLeftButton, step == "down"}));
            } else if (step == "wait" && i + 1 < steps.size()) {
                KavriTest::pump(steps[++i].toInt());
            }
            if (!done)
                return false;
        }
        KavriTest::pump(100);
        return true;
    }

    bool placesWindows() const override { return false; }
    bool placeWindow(qint64, const QString&, QPoint) override { return false; }
    bool focusWindow(qint64, const QString&) override { return false; }
    bool closeWindow(qint64, const QString&) override { return pressKeys("alt+F4"); }
    std::optional<bool> windowShown(qint64, const QString&) override { return std::nullopt; }
    std::optional<bool> windowFullScreen(qint64) override { return std::nullopt; }
    bool tellsActiveWindow() const override { return false; }

private:
    QDBusMessage call(const QString& service, const QString& path, const QString& interface,
        const QString& method, const QVariantList& args = {})
    {
        QDBusMessage m = QDBusMessage::createMethodCall(service, path, interface, method);
        m.setArguments(args);
        return bus_.call(m, QDBus::Block, 10000);
    }

    QDBusMessage input(const QString& method, const QVariantList& args)
    {
        return call(kRemoteDesktop, session_, kRemoteDesktop + ".Session", method, args);
    }

    bool key(quint32 sym, bool down) { return sym && ok(input("NotifyKeyboardKeysym", {sym, down})); }

    // A remote desktop session with a screen cast of the monitor: mutter
    // takes absolute pointer positions only in a stream's coordinates.
    bool startInput()
    {
        if (!stream_.isEmpty())
            return true;
        const QDBusMessage created =
            call(kRemoteDesktop, "/org/gnome/Mutter/RemoteDesktop", kRemoteDesktop, "CreateSession");
        if (!ok(created))
            return false;
        session_ = created.arguments().value(0).value<QDBusObjectPath>().path();
        const QDBusMessage id = call(kRemoteDesktop, session_, "org.freedesktop.DBus.Properties", "Get",
            {kRemoteDesktop + ".Session", "SessionId"});
        const QString sessionId = id.arguments().value(0).value<QDBusVariant>().variant().toString();
        const QDBusMessage cast = call(kScreenCast, "/org/gnome/Mutter/ScreenCast", kScreenCast,
            "CreateSession", {QVariantMap{{"remote-desktop-session-id", sessionId}}});
        if (!ok(cast))
            return false;
        const QString castPath = cast.arguments().value(0).value<QDBusObjectPath>().path();
        const QDBusMessage recorded =
            call(kScreenCast, castPath, kScreenCast + ".Session", "RecordMonitor", {monitor_, QVariantMap()});
        if (!ok(recorded) || !ok(input("Start", {})))
            return false;
        stream_ = recorded.arguments().value(0).value<QDBusObjectPath>().path();
        // The stream takes positions once pipewire has it running; the
        // seat has a keyboard once a key was sent.
        key(keysym("shift"), true);
        key(keysym("shift"), false);
        KavriTest::pump(500);
        return true;
    }

    QDBusConnection bus_;
    QString monitor_;
    QTemporaryDir shots_;
    QString session_;
    QString stream_;
};

QString enterGnome()
{
    // No accessibility bus runs in the test session: GTK's bridge, which
    // Qt's GNOME theme loads, would warn on every run.
    qputenv("NO_AT_BRIDGE", "1");
    return enterStartedDesktop("KAVRI_GNOME_", "GNOME");
}

const Registration registered(
    "gnome", enterGnome, [] { return makeGnomeDesktop(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS")); });

}  // namespace

std::unique_ptr<Desktop> makeGnomeDesktop(const QString& busAddress, const QString& monitor)
{
    return std::make_unique<GnomeDesktop>(busAddress, monitor);
}
}  // namespace WaylandTest
