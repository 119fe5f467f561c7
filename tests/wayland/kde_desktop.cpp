// The headless KWin of scripts/kde.sh: Spectacle, KDE's own screenshot
// tool, reads the screen through KWin; our fake-input client types and
// moves the pointer. KWin tells a client neither where its windows are nor
// lets it move them, so tests find pictures on the screen.
#include "wayland_support.h"

#include "tests/support/kavri_test.h"

namespace WaylandTest {
namespace {

using KavriTest::runProgram;

const QString kFakeInput = QString(KAVRI_BIN_DIR) + "/kavri-fake-input";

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

    bool placesWindows() const override { return false; }
    bool placeWindow(qint64, const QString&, QPoint) override { return false; }

    // Alt+F4 closes the active window, as KWin's own shortcut.
    bool closeWindow(qint64, const QString&) override { return pressKeys("alt+F4"); }
    // A new window is active in KWin; no way to make an older one so.
    bool focusWindow(qint64, const QString&) override { return false; }
    std::optional<bool> windowShown(qint64, const QString&) override { return std::nullopt; }
    std::optional<bool> windowFullScreen(qint64) override { return std::nullopt; }

    bool tellsActiveWindow() const override { return true; }
};

QString enterKde() { return enterStartedDesktop("KAVRI_KDE_", "KDE"); }

const Registration registered("kde", enterKde, [] { return std::make_unique<KdeDesktop>(); });

}  // namespace
}  // namespace WaylandTest
