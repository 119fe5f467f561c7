#include "wayland_platform.h"

#include "kwin_screenshot.h"
#include "portal_screenshot.h"
#include "sway_ipc.h"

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

const QString kKWinRefusedWindow =
    QStringLiteral("KWin が Kavri にウィンドウの取り込みを許しませんでした。KWin が許すのは、"
                   "デスクトップエントリ (kavri.desktop) に Exec= の絶対パスで書かれた Kavri だけです。"
                   "cmake --install でインストールした Kavri を起動してください。");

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

    QImage readScreen(const QRect& wanted) override
    {
        failure_.clear();
        if (wanted.isEmpty())
            return QImage();
        const QImage screen = readWholeScreen();
        if (screen.isNull() || wanted == screen.rect())
            return screen;
        // copy() reads parts beyond the picture as black, like the screen's edge.
        return screen.copy(wanted);
    }

    QString screenFailure() const override { return failure_; }

    void askPointerInPictures(bool wanted) override { pointerWanted_ = wanted; }
    PointerDrawn pointerInLastPicture() const override { return pointerDrawn_; }

    std::optional<WindowPicture> readActiveWindow() override
    {
        if (!kwin_.usable())
            return std::nullopt;
        KWinShot shot = kwin_.activeWindow(pointerWanted_);
        // With no window active the active window is the whole screen.
        if (shot.noWindow)
            shot = kwin_.workspace(pointerWanted_);
        failure_ = shot.refused ? kKWinRefusedWindow : shot.failure;
        pointerDrawn_ = PointerDrawn::AsAsked;
        return WindowPicture{shot.picture, shot.rect};
    }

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
    // KWin's own interface where it lets us, else the desktop portal.
    QImage readWholeScreen()
    {
        if (kwin_.usable()) {
            const KWinShot shot = kwin_.workspace(pointerWanted_);
            pointerDrawn_ = PointerDrawn::AsAsked;
            if (!shot.picture.isNull())
                return shot.picture;
        }
        PortalShot shot = takePortalScreenshot();
        failure_ = shot.failure;
        // KDE's portal draws the pointer into every picture.
        pointerDrawn_ = KWinScreenshot::onKWin() ? PointerDrawn::Always : PointerDrawn::Never;
        return shot.picture;
    }

    // wl-copy holds the picture, as PNG, until another program copies.
    static bool copyThroughWlCopy(const QImage& picture)
    {
        const QByteArray png = Runtime::EncodePng(picture);
        if (png.isEmpty())
            return false;
        QProcess copy;
        // Its background half outlives us: it must not hold our pipes.
        copy.setStandardOutputFile(QProcess::nullDevice());
        copy.setStandardErrorFile(QProcess::nullDevice());
        copy.start(QStringLiteral("wl-copy"), {QStringLiteral("--type"), QStringLiteral("image/png")});
        if (!copy.waitForStarted(5000))
            return false;
        copy.write(png);
        copy.closeWriteChannel();
        return copy.waitForFinished(10000) && copy.exitStatus() == QProcess::NormalExit &&
            copy.exitCode() == 0;
    }

    KWinScreenshot kwin_;
    bool pointerWanted_ = false;
    PointerDrawn pointerDrawn_ = PointerDrawn::Never;
    bool hadFocus_ = false;
    std::unique_ptr<Platform> x11_;
    QString failure_;
};

}  // namespace

std::unique_ptr<Platform> makeWaylandPlatform(std::unique_ptr<Platform> windows)
{
    return std::make_unique<WaylandPlatform>(std::move(windows));
}
