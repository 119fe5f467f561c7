// The headless KWin of scripts/kde.sh: Spectacle, KDE's own screenshot
// tool, reads the screen through KWin; our fake-input client types and
// moves the pointer; KWin's scripting (a script loaded over D-Bus, as
// KWin's own scripts are) moves, activates and closes windows and tells
// which are full screen.
#include "kwin_scripts.h"
#include "wayland_support.h"

#include "tests/support/kavri_test.h"

namespace WaylandTest {
namespace {

using KavriTest::runProgram;

const QString kFakeInput = QString(KAVRI_BIN_DIR) + "/kavri-fake-input";

QString jsString(const QString& text)
{
    QString quoted = text;
    quoted.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + quoted + '"';
}

QDBusConnection driverBus()
{
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, "kavri-kde-driver");
}

// Runs a KWin script with `c` bound to each window of a process with a
// title; true once it has run.
bool forWindow(qint64 pid, const QString& title, const QString& body)
{
    return runKWinScript(driverBus(),
        QString("workspace.clientList().forEach(function (c) {\n"
                "    if (c.pid == %1 && c.caption == %2) {\n        %3\n    }\n});\ntell(\"done\");\n")
            .arg(pid)
            .arg(jsString(title), body))
        .has_value();
}

class KdeDesktop final : public Desktop {
public:
    QString name() const override { return "kde"; }

    // Without the pointer: Spectacle leaves it out unless asked.
    QImage screen() override
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("screen.png");
        if (runProgram("spectacle", {"--background", "--nonotify", "--fullscreen", "--output", file}, nullptr,
                20000) != 0)
            return QImage();
        return QImage(file).convertToFormat(QImage::Format_RGB32);
    }

    bool pressKeys(const QString& chord) override
    {
        return runProgram(kFakeInput, {"wait", "200", "keys", chord, "wait", "200"}) == 0;
    }

    bool movePointer(const QStringList& steps) override { return runProgram(kFakeInput, steps) == 0; }

    bool typeText(const QString& text) override { return runProgram(kFakeInput, {"type", text}) == 0; }

    bool placesWindows() const override { return true; }
    bool placeWindow(qint64 pid, const QString& title, QPoint topLeft) override
    {
        return forWindow(pid, title,
            QString("c.frameGeometry = {x: %1, y: %2, width: c.frameGeometry.width, "
                    "height: c.frameGeometry.height};")
                .arg(topLeft.x())
                .arg(topLeft.y()));
    }
    bool closeWindow(qint64 pid, const QString& title) override
    {
        return forWindow(pid, title, "c.closeWindow();");
    }
    bool focusWindow(qint64 pid, const QString& title) override
    {
        return forWindow(pid, title, "workspace.activeClient = c;");
    }
    std::optional<bool> windowShown(qint64, const QString&) override { return std::nullopt; }
    std::optional<bool> windowFullScreen(qint64 pid) override
    {
        if (const std::optional<int> count = kwinFullScreenWindows(driverBus(), pid))
            return *count > 0;
        return std::nullopt;
    }

    bool tellsActiveWindow() const override { return true; }
};

QString enterKde() { return enterStartedDesktop("KAVRI_KDE_", "KDE"); }

const Registration registered("kde", enterKde, [] { return std::make_unique<KdeDesktop>(); });

}  // namespace
}  // namespace WaylandTest
