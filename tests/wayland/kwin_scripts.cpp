#include "kwin_scripts.h"

#include "tests/support/kavri_test.h"

#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QMutex>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace WaylandTest {
namespace {

const QString kAnswerPath = "/org/kavri/test/KWinScript";
const QString kAnswerInterface = "org.kavri.test.KWinScript";

// The object the script's call back reaches; called on the bus's thread.
class Answer final : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return QString(); }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() != kAnswerInterface || message.member() != "tell")
            return false;
        {
            QMutexLocker lock(&mutex_);
            told_ = message.arguments().value(0).toString();
        }
        connection.send(message.createReply());
        return true;
    }
    std::optional<QString> told() const
    {
        QMutexLocker lock(&mutex_);
        return told_;
    }

private:
    mutable QMutex mutex_;
    std::optional<QString> told_;
};

QDBusMessage scripting(const QString& path, const QString& interface, const QString& method)
{
    return QDBusMessage::createMethodCall("org.kde.KWin", path, interface, method);
}

}  // namespace

std::optional<QString> runKWinScript(QDBusConnection bus, const QString& body)
{
    QTemporaryDir dir;
    QFile script(dir.filePath("script.js"));
    if (!script.open(QIODevice::WriteOnly))
        return std::nullopt;
    script.write(
        QString("function tell(text) { callDBus(\"%1\", \"%2\", \"%3\", \"tell\", String(text)); }\n%4\n")
            .arg(bus.baseService(), kAnswerPath, kAnswerInterface, body)
            .toUtf8());
    script.close();
    Answer answer;
    if (!bus.registerVirtualObject(kAnswerPath, &answer))
        return std::nullopt;
    const QString name = QString("kavri-test-%1").arg(QRandomGenerator::global()->generate());
    QDBusMessage load = scripting("/Scripting", "org.kde.kwin.Scripting", "loadScript");
    load << script.fileName() << name;
    const QDBusMessage loaded = bus.call(load);
    bool ran = false;
    if (loaded.type() == QDBusMessage::ReplyMessage && loaded.arguments().value(0).toInt() >= 0) {
        const QString path = "/" + QString::number(loaded.arguments().value(0).toInt());
        ran = bus.call(scripting(path, "org.kde.kwin.Script", "run")).type() == QDBusMessage::ReplyMessage;
        // KWin reads the script's file in the background before it runs it.
        ran = ran && KavriTest::waitFor([&] { return answer.told().has_value(); }, 10000);
        QDBusMessage unload = scripting("/Scripting", "org.kde.kwin.Scripting", "unloadScript");
        unload << name;
        bus.call(unload);
    }
    bus.unregisterObject(kAnswerPath);
    return ran ? answer.told() : std::nullopt;
}

std::optional<int> kwinFullScreenWindows(QDBusConnection bus, qint64 pid)
{
    const std::optional<QString> told = runKWinScript(bus,
        QString("tell(workspace.clientList().filter(function (c) { return c.pid == %1 && c.fullScreen; "
                "}).length);")
            .arg(pid));
    bool number = false;
    const int count = told ? told->toInt(&number) : 0;
    if (!number)
        return std::nullopt;
    return count;
}

}  // namespace WaylandTest
