#include "wayland_platform.h"

#include "portal_screenshot.h"
#include "sway_ipc.h"
#include "wlr_screencopy.h"

#include <QBuffer>
#include "runtime/png_encoder.h"

#include <QClipboard>
#include <QProcess>
#include <QCoreApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QTemporaryFile>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

// Layout pixels to device pixels: the portal's pictures come at the
// largest scale of any output, as grim takes them.
qreal deviceScale()
{
    qreal scale = 1;
    for (QScreen* s : QGuiApplication::screens())
        scale = std::max(scale, s->devicePixelRatio());
    return scale;
}

QRect toDevice(const QRect& r)
{
    const qreal s = deviceScale();
    return QRect(qRound(r.x() * s), qRound(r.y() * s), qRound(r.width() * s), qRound(r.height() * s));
}

void runEvents(int milliseconds)
{
    QElapsedTimer t;
    t.start();
    do {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (t.elapsed() < milliseconds);
}

class WaylandPlatform final : public Platform {
public:
    explicit WaylandPlatform(std::unique_ptr<Platform> windows) : x11_(std::move(windows))
    {
        QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, qGuiApp,
            [this](QWindow* w) { hadFocus_ = hadFocus_ || w; });
    }

    QSize screenSize() override
    {
        QRect all;
        for (QScreen* s : QGuiApplication::screens())
            all |= s->geometry();
        return toDevice(all).size();
    }

    // The outputs in the compositor's order, as Qt lists them.
    QList<QRect> monitors() override
    {
        QList<QRect> outputs;
        for (QScreen* s : QGuiApplication::screens())
            outputs << toDevice(s->geometry());
        return outputs.isEmpty() ? Platform::monitors() : outputs;
    }

    QImage readScreen(const QRect& wanted) override { return readScreenPart(wanted, false); }
    QImage readScreenWithPointer(const QRect& wanted) override { return readScreenPart(wanted, true); }

    // wlroots compositors hand the screen, with their pointer when asked,
    // to the client that asks; the portal is for the others.
    bool drawsPointer() override
    {
        if (!screencopyOffered_)
            screencopyOffered_ = WlrScreencopy::offered();
        return *screencopyOffered_;
    }

    QString screenFailure() const override { return failure_; }
    QString clipboardFailure() const override { return clipboardFailure_; }

    std::optional<QRect> activeWindowRect() override
    {
        const auto focused = SwayIpc::focusedRect();
        if (!focused)
            return std::nullopt;
        return toDevice(*focused);
    }

    QRect windowRect(QWidget& window) override
    {
        if (x11_)
            return x11_->windowRect(window);
        // A window shown over the screen covers it from its corner; sway's
        // tree names windows by title, and an overlay has none.
        if (window.windowState() & Qt::WindowFullScreen)
            return QRect(QPoint(0, 0), screenSize());
        if (const auto r = SwayIpc::windowRect(window.windowTitle()))
            return toDevice(*r);
        return toDevice(window.frameGeometry());
    }

    QPoint pointerPos() override
    {
        if (x11_)
            return x11_->pointerPos();
        const QPointF at = QPointF(QCursor::pos()) * deviceScale();
        return QPoint(qRound(at.x()), qRound(at.y()));
    }

    // A Wayland client learns where the pointer is only while it is over
    // one of the client's surfaces, and where that surface stands only when
    // it covers the screen from its corner: the rectangle chooser's overlay.
    bool pointerKnown() override
    {
        if (x11_)
            return QGuiApplication::topLevelAt(QCursor::pos()) != nullptr;
        QWindow* under = QGuiApplication::topLevelAt(QCursor::pos());
        return under && under->isVisible() && (under->windowStates() & Qt::WindowFullScreen) &&
            toDevice(under->geometry()).size() == screenSize();
    }

    void setPointerVisible(bool visible) override
    {
        // The compositor draws the pointer; portal pictures leave it out.
        if (x11_)
            x11_->setPointerVisible(visible);
    }

    void showOverScreen(QWidget& window) override
    {
        if (x11_) {
            x11_->showOverScreen(window);
            return;
        }
        // Only the compositor places windows: a full-screen one covers the
        // output from its corner.
        window.showFullScreen();
        QElapsedTimer waited;
        waited.start();
        while ((!window.windowHandle() || !window.windowHandle()->isExposed() ||
                   window.size() != window.screen()->geometry().size()) &&
            waited.elapsed() < 2000)
            runEvents(5);
    }

    bool placesWindows() const override { return x11_ != nullptr; }

    bool setClipboardImage(const QImage& picture) override
    {
        clipboardFailure_.clear();
        if (x11_)
            return x11_->setClipboardImage(picture);
        // The compositor takes the clipboard only from a client the user has
        // worked with; a run with no window of ours hands it to wl-copy.
        if (!hadFocus_)
            return copyThroughWlCopy(picture);
        auto* data = new QMimeData;
        data->setImageData(picture);
        QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
        return QGuiApplication::clipboard()->ownsClipboard();
    }

    bool keepClipboard() override
    {
        if (x11_)
            return x11_->keepClipboard();
        // Qt's Wayland clipboard ends with us: a picture still ours goes to
        // wl-copy, which keeps it until another program copies.
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard->ownsClipboard())
            return true;
        const QImage picture = clipboard->image();
        return picture.isNull() || copyThroughWlCopy(picture);
    }

    void pause(int milliseconds) override
    {
        if (x11_)
            return x11_->pause(milliseconds);
        flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }

    void flush() override
    {
        if (x11_)
            return x11_->flush();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }

    void waitUntilHidden(QWidget& window, int timeoutMs) override
    {
        if (x11_)
            return x11_->waitUntilHidden(window, timeoutMs);
        // sway tells when the window has left its tree; then the next frame
        // shows the screen without it. Elsewhere no client hears when that
        // frame is drawn: a few frames' time, with room for a busy machine.
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < timeoutMs && SwayIpc::windowRect(window.windowTitle()))
            runEvents(10);
        const bool swayTells = SwayIpc::focusedRect().has_value();
        runEvents(std::min(timeoutMs, swayTells ? 100 : 300));
    }

private:
    QImage readScreenPart(const QRect& wanted, bool withPointer)
    {
        failure_.clear();
        if (wanted.isEmpty())
            return QImage();
        QImage screen = wholeScreen(withPointer);
        if (screen.isNull() || wanted == screen.rect())
            return screen;
        // copy() reads parts beyond the picture as black, like the screen's edge.
        return screen.copy(wanted);
    }

    QImage wholeScreen(bool withPointer)
    {
        if (screencopyOffered_.value_or(true)) {
            WlrScreencopy::Shot shot = WlrScreencopy::takeScreen(withPointer);
            screencopyOffered_ = shot.offered;
            if (shot.offered) {
                failure_ = shot.failure;
                return shot.picture;
            }
        }
        PortalShot shot = takePortalScreenshot();
        failure_ = shot.failure;
        return shot.picture;
    }

    // wl-copy holds the picture, as PNG, until another program copies.
    bool copyThroughWlCopy(const QImage& picture)
    {
        clipboardFailure_.clear();
        const QByteArray png = Runtime::EncodePng(picture);
        if (png.isEmpty())
            return false;
        // Its background half outlives us: it must hold no pipe of ours,
        // so what it says goes to a private file, read once it returns.
        QTemporaryFile said;
        if (!said.open())
            return false;
        QProcess copy;
        copy.setStandardOutputFile(QProcess::nullDevice());
        copy.setStandardErrorFile(said.fileName());
        copy.start(QStringLiteral("wl-copy"), {QStringLiteral("--type"), QStringLiteral("image/png")});
        if (!copy.waitForStarted(5000)) {
            clipboardFailure_ = QStringLiteral("wl-copy (wl-clipboard): %1").arg(copy.errorString());
            return false;
        }
        copy.write(png);
        copy.closeWriteChannel();
        if (!copy.waitForFinished(10000)) {
            clipboardFailure_ = QStringLiteral("wl-copy did not finish within 10 seconds");
            return false;
        }
        if (copy.exitStatus() == QProcess::NormalExit && copy.exitCode() == 0)
            return true;
        clipboardFailure_ = QStringLiteral("wl-copy: %1").arg(lastLine(said.readAll()));
        return false;
    }

    // A program's reason is the last line it wrote.
    static QString lastLine(const QByteArray& text)
    {
        const QList<QByteArray> lines = text.trimmed().split('\n');
        const QString last = QString::fromLocal8Bit(lines.last().trimmed());
        return last.isEmpty() ? QStringLiteral("it ended without saying why") : last;
    }

    bool hadFocus_ = false;
    std::optional<bool> screencopyOffered_;
    std::unique_ptr<Platform> x11_;
    QString failure_;
    QString clipboardFailure_;
};

}  // namespace

std::unique_ptr<Platform> makeWaylandPlatform(std::unique_ptr<Platform> windows)
{
    return std::make_unique<WaylandPlatform>(std::move(windows));
}
