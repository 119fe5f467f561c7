// The headless sway of scripts/wayland.sh: grim reads the screen, wtype
// types, our virtual pointer moves, sway's IPC places and finds windows.
#include "wayland_support.h"

#include "tests/support/kavri_test.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/file.h>

namespace WaylandTest {
namespace {

using KavriTest::runProgram;

QString swaymsg(const QStringList& args)
{
    QByteArray out;
    runProgram("swaymsg", args, &out);
    return QString::fromUtf8(out);
}

std::optional<QJsonObject> findNode(
    const QJsonObject& node, const std::function<bool(const QJsonObject&)>& test)
{
    if (test(node))
        return node;
    for (const char* children : {"nodes", "floating_nodes"})
        for (const QJsonValue& child : node.value(children).toArray())
            if (auto found = findNode(child.toObject(), test))
                return found;
    return std::nullopt;
}

std::optional<QJsonObject> swayWindow(qint64 pid, const QString& title)
{
    const QJsonObject tree = QJsonDocument::fromJson(swaymsg({"-t", "get_tree"}).toUtf8()).object();
    return findNode(tree, [&](const QJsonObject& n) {
        return n.value("pid").toInteger() == pid && (title.isEmpty() || n.value("name").toString() == title);
    });
}

QString criteria(qint64 pid, const QString& title)
{
    return QString("[pid=%1 title=\"%2\"]").arg(pid).arg(title);
}

class SwayDesktop final : public Desktop {
public:
    QString name() const override { return "sway"; }

    QImage screen() override
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("screen.png");
        if (runProgram("grim", {file}) != 0)
            return QImage();
        return QImage(file).convertToFormat(QImage::Format_RGB32);
    }

    // wtype's keyboard is new to the compositor: the focused window takes
    // it and becomes active before the first key.
    bool pressKeys(const QString& chord) override
    {
        QStringList args{"-s", "500"}, modifiers;
        const QStringList keys = chord.split('+');
        for (int i = 0; i + 1 < keys.size(); ++i) {
            args << "-M" << keys[i].toLower();
            modifiers << "-m" << keys[i].toLower();
        }
        const QString last = keys.last();
        args << (last.size() == 1 ? QStringList{last} : QStringList{"-k", last}) << modifiers;
        return runProgram("wtype", args) == 0;
    }

    bool typeText(const QString& text) override
    {
        return runProgram("wtype", {"-s", "300", "--", text}) == 0;
    }

    bool movePointer(const QStringList& steps) override
    {
        return runProgram(QString(KAVRI_BIN_DIR) + "/kavri-virtual-pointer",
                   QStringList{"1280", "1024"} + steps) == 0;
    }

    bool placesWindows() const override { return true; }

    bool placeWindow(qint64 pid, const QString& title, QPoint topLeft) override
    {
        swaymsg({criteria(pid, title), "move", "absolute", "position", QString::number(topLeft.x()),
            QString::number(topLeft.y())});
        return KavriTest::waitFor([&] { return rectOf(pid, title).topLeft() == topLeft; }, 5000);
    }

    bool closeWindow(qint64 pid, const QString& title) override
    {
        return !swaymsg({criteria(pid, title), "kill"}).contains("error", Qt::CaseInsensitive);
    }

    bool focusWindow(qint64 pid, const QString& title) override
    {
        swaymsg({criteria(pid, title), "focus"});
        return true;
    }

    std::optional<bool> windowShown(qint64 pid, const QString& title) override
    {
        return !rectOf(pid, title).isEmpty();
    }

    std::optional<bool> windowFullScreen(qint64 pid) override
    {
        const auto node = swayWindow(pid, QString());
        return node && node->value("fullscreen_mode").toInt() != 0;
    }

    bool tellsActiveWindow() const override { return true; }

    QMap<QString, QString> kavriEnvironment() const override
    {
        return {{"SWAYSOCK", qEnvironmentVariable("SWAYSOCK")}};
    }

private:
    static QRect rectOf(qint64 pid, const QString& title)
    {
        const auto node = swayWindow(pid, title);
        if (!node)
            return QRect();
        const QJsonObject r = node->value("rect").toObject();
        return QRect(
            r.value("x").toInt(), r.value("y").toInt(), r.value("width").toInt(), r.value("height").toInt());
    }
};

QString enterSway()
{
    const QString failed = enterStartedDesktop("KAVRI_WL_", "sway");
    if (!failed.isEmpty())
        return failed;
    qputenv("SWAYSOCK", qgetenv("KAVRI_WL_SWAYSOCK"));
    // The wlr portal writes every picture to /tmp/out.png: test runs of
    // other worktrees on this machine take turns with it.
    const int lock = open("/tmp/kavri-wayland-portal.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock >= 0)
        flock(lock, LOCK_EX);
    return QString();
}

const Registration registered("sway", enterSway, [] { return std::make_unique<SwayDesktop>(); });

}  // namespace
}  // namespace WaylandTest
