#include "wayland_platform.h"

#include "kwin_screenshot.h"
#include "event_wait.h"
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

// Qt's layout of the screens, in its logical pixels.
QRect layoutRect()
{
    QRect all;
    for (QScreen* s : QGuiApplication::screens())
        all |= s->geometry();
    return all;
}

// Before any picture tells: the portal's pictures come at the largest
// scale of any output, as grim takes them.
qreal guessedScale()
{
    qreal scale = 1;
    for (QScreen* s : QGuiApplication::screens())
        scale = std::max(scale, s->devicePixelRatio());
    return scale;
}

const QString kKWinRefusedWindow = QStringLiteral(
    "KWin が Kavri にウィンドウの取り込みを許しませんでした。KWin が許すのは、デスクトップエントリ "
    "(kavri.desktop) の Exec= に絶対パスで書かれ、X-KDE-DBUS-Restricted-Interfaces に "
    "org.kde.KWin.ScreenShot2 を挙げたプログラムだけです。インストールした Kavri を起動してください。");

class WaylandPlatform final : public Platform {
public:
    explicit WaylandPlatform(std::unique_ptr<Platform> windows) : x11_(std::move(windows)) { }

    // The last whole-screen picture's size, while Qt's layout is the one it
    // was taken under; the layout at the guessed scale before that.
    QSize screenSize() override
    {
        if (measured_ && measured_->layout == layoutRect())
            return measured_->device;
        return toDevice(layoutRect()).size();
    }

    // The outputs in the compositor's order, as Qt lists them.
    QList<QRect> monitors() override
    {
        QList<QRect> outputs;
        for (QScreen* s : QGuiApplication::screens())
            outputs << toDevice(s->geometry());
        return outputs.isEmpty() ? Platform::monitors() : outputs;
    }

    QImage readScreen(const QRect& wanted) override
    {
        failure_.clear();
        if (wanted.isEmpty())
            return QImage();
        const QSize expected = screenSize();
        const QImage screen = readWholeScreen();
        if (screen.isNull())
            return screen;
        // The picture is the screen in device pixels: how Qt's layout
        // relates to them depends on the compositor (mutter at a whole
        // scale lays out in device pixels already), so it is measured, and
        // a whole screen asked for at a wrong guess is the picture itself.
        measured_ = Measured{layoutRect(), screen.size()};
        if (wanted == screen.rect() || wanted == QRect(QPoint(0, 0), expected))
            return screen;
        // copy() reads parts beyond the picture as black, like the screen's edge.
        return screen.copy(wanted);
    }

    QString screenFailure() const override { return failure_; }

    void askPointerInPictures(bool wanted) override { pointerWanted_ = wanted; }
    PointerDrawn pointerInLastPicture() const override { return pointerDrawn_; }

    std::optional<WindowPicture> readActiveWindow() override
    {
        if (!KWinScreenshot::onKWin())
            return std::nullopt;
        // Refused once, refused again: say so rather than ask.
        if (!kwin_.usable()) {
            failure_ = kKWinRefusedWindow;
            return WindowPicture{};
        }
        const auto shot = kwin_.activeWindow(pointerWanted_);
        pointerDrawn_ = PointerDrawn::AsAsked;
        if (shot) {
            failure_.clear();
            return *shot;
        }
        failure_ = shot.failure().number == Runtime::errPermissionDenied ? kKWinRefusedWindow
                                                                         : shot.failure().message;
        return WindowPicture{};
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
        const QPointF at = QPointF(QCursor::pos()) * scale();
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
        processEventsUntil(
            [&] {
                return window.windowHandle() && window.windowHandle()->isExposed() &&
                    window.size() == window.screen()->geometry().size();
            },
            2000, 5);
    }

    bool placesWindows() const override { return x11_ != nullptr; }

    // A compositor takes a selection only from the client with keyboard
    // focus (mutter cancels it, KWin ignores it): the picture is offered
    // once a window of ours is active and checked to be what the clipboard
    // now holds; where it is not, wl-copy holds it.
    bool setClipboardImage(const QImage& picture) override
    {
        if (x11_)
            return x11_->setClipboardImage(picture);
        clipboardFailure_.clear();
        if (waitForOurFocus(3000) && offerSelection(picture))
            return true;
        if (copyThroughWlCopy(picture))
            return true;
        const QString reason = clipboardFailure_;
        clipboardFailure_ =
            QStringLiteral("デスクトップがクリップボードへの画像を受け取りませんでした。"
                           "wl-clipboard (wl-copy) がインストールされているか確かめてください。");
        if (!reason.isEmpty())
            clipboardFailure_ += " (" + reason + ')';
        return false;
    }

    QString clipboardFailure() const override { return clipboardFailure_; }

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
        processEventsUntil([&] { return !SwayIpc::windowRect(window.windowTitle()); }, timeoutMs, 10);
        const bool swayTells = SwayIpc::focusedRect().has_value();
        processEventsFor(std::min(timeoutMs, swayTells ? 100 : 300));
    }

private:
    // Layout pixels per device pixel, from the last whole-screen picture.
    qreal scale() const
    {
        const QRect layout = layoutRect();
        if (measured_ && measured_->layout == layout && layout.width() > 0)
            return qreal(measured_->device.width()) / layout.width();
        return guessedScale();
    }

    QRect toDevice(const QRect& r) const
    {
        const qreal s = scale();
        return QRect(qRound(r.x() * s), qRound(r.y() * s), qRound(r.width() * s), qRound(r.height() * s));
    }

    // KWin's own interface where it lets us; wlroots' screencopy where the
    // compositor offers it; else the desktop portal.
    QImage readWholeScreen()
    {
        if (kwin_.usable()) {
            const auto shot = kwin_.workspace(pointerWanted_);
            pointerDrawn_ = PointerDrawn::AsAsked;
            if (shot)
                return *shot;
        }
        if (screencopyOffered_.value_or(true)) {
            WlrScreencopy::Shot shot = WlrScreencopy::takeScreen(pointerWanted_);
            screencopyOffered_ = shot.offered;
            if (shot.offered) {
                failure_ = shot.failure;
                pointerDrawn_ = PointerDrawn::AsAsked;
                return shot.picture;
            }
        }
        const auto shot = takePortalScreenshot();
        failure_ = shot ? QString() : shot.failure().message;
        // KDE's portal draws the pointer into every picture.
        pointerDrawn_ = KWinScreenshot::onKWin() ? PointerDrawn::Always : PointerDrawn::Never;
        return shot ? *shot : QImage();
    }

    // Until one of our windows has keyboard focus; at once false when none
    // is shown (the command line). A window shown again may have asked for
    // focus before the compositor mapped it (mutter then passes over it):
    // once it is on the screen it asks again.
    static bool waitForOurFocus(int timeoutMs)
    {
        const auto visibleWindow = []() -> QWindow* {
            for (QWindow* w : QGuiApplication::topLevelWindows())
                if (w->isVisible())
                    return w;
            return nullptr;
        };
        QElapsedTimer waited;
        waited.start();
        bool askedAgain = false;
        while (!QGuiApplication::focusWindow() && waited.elapsed() < timeoutMs) {
            QWindow* shown = visibleWindow();
            if (!shown)
                break;
            if (!askedAgain && shown->isExposed() && waited.elapsed() > 300) {
                shown->requestActivate();
                askedAgain = true;
            }
            processEventsFor(10);
        }
        return QGuiApplication::focusWindow() != nullptr;
    }

    // Offers the picture with a mark of this offer, then asks the clipboard
    // (as another program would) whether it holds that mark.
    bool offerSelection(const QImage& picture)
    {
        const QString mark = QStringLiteral("application/x-kavri-offer-%1-%2")
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(++offers_);
        auto* data = new QMimeData;
        data->setImageData(picture);
        data->setData(mark, QByteArray("1"));
        QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
        processEventsFor(20);
        if (!QGuiApplication::clipboard()->ownsClipboard())
            return false;
        QProcess list;
        list.start(QStringLiteral("wl-paste"), {QStringLiteral("--list-types")});
        // The listing waits for our own answer to the compositor: events
        // keep running meanwhile.
        const bool listed = processEventsUntil(
            [&] {
                list.waitForFinished(5);
                return list.state() == QProcess::NotRunning;
            },
            3000, 10);
        if (!listed) {
            list.kill();
            list.waitForFinished();
            return false;
        }
        return QString::fromUtf8(list.readAllStandardOutput()).split('\n').contains(mark);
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

    struct Measured {
        QRect layout;
        QSize device;
    };
    std::optional<Measured> measured_;
    KWinScreenshot kwin_;
    bool pointerWanted_ = false;
    PointerDrawn pointerDrawn_ = PointerDrawn::Never;
    int offers_ = 0;
    std::optional<bool> screencopyOffered_;
    QString clipboardFailure_;
    std::unique_ptr<Platform> x11_;
    QString failure_;
};

}  // namespace

std::unique_ptr<Platform> makeWaylandPlatform(std::unique_ptr<Platform> windows)
{
    return std::make_unique<WaylandPlatform>(std::move(windows));
}
