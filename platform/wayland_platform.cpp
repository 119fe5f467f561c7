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

// How Qt's layout relates to the screen's device pixels: from the outputs
// as the compositor tells them (their modes and places, fractional scales
// too), read again whenever Qt's layout changes; where a picture of the
// whole screen came out another size (a compositor of another convention),
// the picture rules.
class WaylandLayout {
public:
    QSize screenSize()
    {
        if (const auto m = measured())
            return m->device;
        if (const auto* outputs = told())
            return unitedDevice(*outputs).size();
        return toDevice(layoutRect()).size();
    }

    void measure(QSize wholeScreen) { measured_ = Measured{layoutRect(), wholeScreen}; }

    // Device pixels per layout pixel.
    qreal scale()
    {
        const QRect layout = layoutRect();
        if (const auto m = measured(); m && layout.width() > 0)
            return qreal(m->device.width()) / layout.width();
        if (const auto* outputs = told()) {
            qreal scale = 1;
            for (const auto& o : *outputs)
                scale = std::max(scale, o.scale);
            return scale;
        }
        return guessedScale();
    }

    QRect toDevice(const QRect& r)
    {
        const qreal s = scale();
        return QRect(qRound(r.x() * s), qRound(r.y() * s), qRound(r.width() * s), qRound(r.height() * s));
    }

    // The outputs where the compositor told them and the pictures agree.
    const QList<WlrScreencopy::OutputPlace>* outputs()
    {
        const auto* outputs = told();
        const auto m = measured();
        if (outputs && m && m->device != unitedDevice(*outputs).size())
            return nullptr;
        return outputs;
    }

private:
    struct Measured {
        QRect layout;
        QSize device;
    };

    std::optional<Measured> measured() const
    {
        if (measured_ && measured_->layout == layoutRect())
            return measured_;
        return std::nullopt;
    }

    const QList<WlrScreencopy::OutputPlace>* told()
    {
        const QRect layout = layoutRect();
        if (!toldFor_ || *toldFor_ != layout) {
            toldFor_ = layout;
            told_ = WlrScreencopy::readOutputs();
        }
        return told_ && !told_->isEmpty() ? &*told_ : nullptr;
    }

    static QRect unitedDevice(const QList<WlrScreencopy::OutputPlace>& outputs)
    {
        QRect all;
        for (const auto& o : outputs)
            all |= o.device;
        return all;
    }

    std::optional<Measured> measured_;
    std::optional<QRect> toldFor_;
    std::optional<QList<WlrScreencopy::OutputPlace>> told_;
};

// What sway's IPC (and that of compositors that speak it) tells of the
// windows, in device pixels; nothing where no such compositor answers.
class SwayWindows {
public:
    explicit SwayWindows(WaylandLayout& layout) : layout_(layout) { }

    std::optional<QRect> focused() const { return toDevice(SwayIpc::focusedRect()); }
    // Sway's tree names windows by title.
    std::optional<QRect> window(const QString& title) const { return toDevice(SwayIpc::windowRect(title)); }
    bool answers() const { return SwayIpc::focusedRect().has_value(); }
    std::optional<QList<QRect>> shownWindows() const
    {
        const auto shown = SwayIpc::shownWindowRects();
        if (!shown)
            return std::nullopt;
        QList<QRect> rects;
        for (const QRect& r : *shown)
            rects << layout_.toDevice(r);
        return rects;
    }

private:
    std::optional<QRect> toDevice(const std::optional<QRect>& r) const
    {
        if (!r)
            return std::nullopt;
        return layout_.toDevice(*r);
    }

    WaylandLayout& layout_;
};

class WaylandScreenReader final : public ScreenReader {
public:
    WaylandScreenReader(WaylandLayout& layout, const SwayWindows& sway) : layout_(layout), sway_(sway) { }

    QSize screenSize() override { return layout_.screenSize(); }

    // The outputs in the compositor's order.
    QList<QRect> monitors() override
    {
        QList<QRect> outputs;
        if (const auto* told = layout_.outputs()) {
            for (const auto& o : *told)
                outputs << o.device;
            return outputs;
        }
        for (QScreen* s : QGuiApplication::screens())
            outputs << layout_.toDevice(s->geometry());
        return outputs.isEmpty() ? ScreenReader::monitors() : outputs;
    }

    // wl_output's names, as grim -o takes them.
    QStringList monitorNames() override
    {
        QStringList names;
        if (const auto* told = layout_.outputs())
            for (const auto& o : *told)
                names << o.name;
        return names;
    }

    Runtime::Result<QImage> readScreen(const QRect& wanted) override
    {
        if (wanted.isEmpty())
            return QImage();
        if (const auto own = readOwnOutput(wanted))
            return *own;
        const QSize expected = screenSize();
        Runtime::Result<QImage> screen = readWholeScreen();
        if (!screen)
            return screen;
        // The picture is the screen in device pixels: how Qt's layout
        // relates to them depends on the compositor (mutter at a whole
        // scale lays out in device pixels already), so it is measured, and
        // a whole screen asked for at a wrong guess is the picture itself.
        layout_.measure(screen->size());
        if (wanted == screen->rect() || wanted == QRect(QPoint(0, 0), expected))
            return screen;
        // copy() reads parts beyond the picture as black, like the screen's edge.
        const QImage part = screen->copy(wanted);
        if (part.isNull())
            return pictureNotMade();
        return part;
    }

    void askPointerInPictures(bool wanted) override { pointerWanted_ = wanted; }
    PointerDrawn pointerInLastPicture() const override { return pointerDrawn_; }

    Runtime::Result<std::optional<WindowPicture>> readActiveWindow() override
    {
        if (!KWinScreenshot::onKWin())
            return std::optional<WindowPicture>();
        // Refused once, refused again: say so rather than ask.
        if (!kwin_.usable())
            return Runtime::Failure{Runtime::errPermissionDenied, kKWinRefusedWindow};
        const Runtime::Result<WindowPicture> shot = kwin_.activeWindow(pointerWanted_);
        pointerDrawn_ = PointerDrawn::AsAsked;
        if (!shot && shot.failure().number == Runtime::errPermissionDenied)
            return Runtime::Failure{Runtime::errPermissionDenied, kKWinRefusedWindow};
        if (!shot)
            return said(shot.failure());
        return std::optional<WindowPicture>(*shot);
    }

    std::optional<QRect> activeWindowRect() override { return sway_.focused(); }
    std::optional<QList<QRect>> windowRects() override { return sway_.shownWindows(); }

private:
    // An output of a smaller scale than the largest, asked for whole, in
    // its own device pixels rather than scaled up into the layout's, as
    // grim -o gives it; none where it is not such an output or the
    // compositor has no way to give one output alone.
    std::optional<Runtime::Result<QImage>> readOwnOutput(const QRect& wanted)
    {
        const auto* outputs = layout_.outputs();
        if (!outputs)
            return std::nullopt;
        const qreal largest = layout_.scale();
        for (const auto& o : *outputs)
            if (o.device == wanted && o.scale < largest - 1e-6)
                return readOutputAlone(o.name);
        return std::nullopt;
    }

    std::optional<Runtime::Result<QImage>> readOutputAlone(const QString& name)
    {
        if (kwin_.usable()) {
            const auto shot = kwin_.screen(name, pointerWanted_);
            pointerDrawn_ = PointerDrawn::AsAsked;
            if (shot)
                return shot;
            return std::nullopt;
        }
        if (!screencopyOffered_.value_or(true))
            return std::nullopt;
        WlrScreencopy::Shot shot = WlrScreencopy::takeOutput(name, pointerWanted_);
        screencopyOffered_ = shot.has_value();
        if (!shot)
            return std::nullopt;
        pointerDrawn_ = PointerDrawn::AsAsked;
        if (!*shot)
            return Runtime::Result<QImage>(said(shot->failure()));
        return *shot;
    }

    // Why the screen was not handed over, or the bare message when the
    // window system said nothing.
    static Runtime::Failure said(Runtime::Failure failure)
    {
        if (failure.message.isEmpty())
            failure.message = pictureNotMade().message;
        return failure;
    }

    // KWin's own interface where it lets us; wlroots' screencopy where the
    // compositor offers it; else the desktop portal.
    Runtime::Result<QImage> readWholeScreen()
    {
        if (kwin_.usable()) {
            const auto shot = kwin_.workspace(pointerWanted_);
            pointerDrawn_ = PointerDrawn::AsAsked;
            if (shot)
                return *shot;
        }
        if (screencopyOffered_.value_or(true)) {
            WlrScreencopy::Shot shot = WlrScreencopy::takeScreen(pointerWanted_);
            screencopyOffered_ = shot.has_value();
            if (shot) {
                pointerDrawn_ = PointerDrawn::AsAsked;
                if (!*shot)
                    return said(shot->failure());
                return *shot;
            }
        }
        Runtime::Result<QImage> shot = takePortalScreenshot();
        // KDE's portal draws the pointer into every picture.
        pointerDrawn_ = KWinScreenshot::onKWin() ? PointerDrawn::Always : PointerDrawn::Never;
        if (!shot)
            return said(shot.failure());
        return shot;
    }

    WaylandLayout& layout_;
    const SwayWindows& sway_;
    KWinScreenshot kwin_;
    bool pointerWanted_ = false;
    PointerDrawn pointerDrawn_ = PointerDrawn::Never;
    std::optional<bool> screencopyOffered_;
};

class WaylandWindows final : public WindowSystem {
public:
    WaylandWindows(WaylandLayout& layout, const SwayWindows& sway) : layout_(layout), sway_(sway) { }

    QRect windowRect(QWindow* window) override
    {
        if (!window)
            return QRect();
        // A window shown over the screen covers its output; an overlay has
        // no title to find it by in sway's tree.
        if (window->windowStates() & Qt::WindowFullScreen)
            return outputOnDevice(window->screen());
        if (const auto r = sway_.window(window->title()))
            return *r;
        return layout_.toDevice(window->frameGeometry());
    }

    QPoint pointerPos() override
    {
        const QPointF at = QPointF(QCursor::pos()) * layout_.scale();
        return QPoint(qRound(at.x()), qRound(at.y()));
    }

    // A Wayland client learns where the pointer is only while it is over
    // one of the client's surfaces, and where that surface stands only when
    // it covers the screen from its corner: the rectangle chooser's overlay.
    bool pointerKnown() override
    {
        QWindow* under = QGuiApplication::topLevelAt(QCursor::pos());
        return under && under->isVisible() && (under->windowStates() & Qt::WindowFullScreen);
    }

    // The compositor draws the pointer; portal pictures leave it out.
    void setPointerVisible(bool) override { }

    bool showOverScreen(QWidget& window) override
    {
        // Only the compositor places windows: a full-screen one covers the
        // output it is on from its corner.
        window.showFullScreen();
        processEventsUntil(
            [&] {
                QWindow* shown = window.windowHandle();
                return shown && shown->isExposed() && (shown->windowStates() & Qt::WindowFullScreen);
            },
            2000, 5);
        return true;
    }

    // One window on each output: the compositor puts a full-screen window
    // on the output it asks for, and nowhere else.
    QList<ScreenPart> screenParts(QSize picture) override
    {
        QList<ScreenPart> parts;
        for (QScreen* s : QGuiApplication::screens())
            parts << ScreenPart{s, outputOnDevice(s)};
        if (parts.isEmpty())
            return WindowSystem::screenParts(picture);
        return parts;
    }

    bool placesWindows() const override { return false; }

private:
    QRect outputOnDevice(const QScreen* screen)
    {
        if (!screen)
            return QRect(QPoint(0, 0), layout_.screenSize());
        if (const auto* outputs = layout_.outputs())
            for (const auto& o : *outputs)
                if (o.name == screen->name())
                    return o.device;
        return layout_.toDevice(screen->geometry().translated(-layoutRect().topLeft()));
    }

    WaylandLayout& layout_;
    const SwayWindows& sway_;
};

class WaylandClipboard final : public Clipboard {
public:
    // A compositor takes a selection only from the client with keyboard
    // focus (mutter cancels it, KWin ignores it): the picture is offered
    // once a window of ours is active and checked to be what the clipboard
    // now holds; where it is not, wl-copy holds it.
    Runtime::Status setClipboardImage(const QImage& picture) override
    {
        if (waitForOurFocus(3000) && offerSelection(picture))
            return Runtime::succeeded();
        const Runtime::Status copied = copyThroughWlCopy(picture);
        if (copied)
            return copied;
        QString message =
            QStringLiteral("デスクトップがクリップボードへの画像を受け取りませんでした。"
                           "wl-clipboard (wl-copy) がインストールされているか確かめてください。");
        if (const QString reason = addedReason(copied.failure()); !reason.isEmpty())
            message += " (" + reason + ')';
        return Runtime::Failure{Runtime::errClipboard, message};
    }

    Runtime::Status keepClipboard() override
    {
        // Qt's Wayland clipboard ends with us: a picture still ours goes to
        // wl-copy, which keeps it until another program copies.
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard->ownsClipboard())
            return Runtime::succeeded();
        const QImage picture = clipboard->image();
        if (picture.isNull())
            return Runtime::succeeded();
        return copyThroughWlCopy(picture);
    }

private:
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
    static Runtime::Status copyThroughWlCopy(const QImage& picture)
    {
        const QByteArray png = Runtime::EncodePng(picture);
        if (png.isEmpty())
            return clipboardRefused();
        // Its background half outlives us: it must hold no pipe of ours,
        // so what it says goes to a private file, read once it returns.
        QTemporaryFile said;
        if (!said.open())
            return clipboardRefused();
        QProcess copy;
        copy.setStandardOutputFile(QProcess::nullDevice());
        copy.setStandardErrorFile(said.fileName());
        copy.start(QStringLiteral("wl-copy"), {QStringLiteral("--type"), QStringLiteral("image/png")});
        if (!copy.waitForStarted(5000))
            return wlCopyFailed(QStringLiteral("wl-copy (wl-clipboard): %1").arg(copy.errorString()));
        copy.write(png);
        copy.closeWriteChannel();
        if (!copy.waitForFinished(10000))
            return wlCopyFailed(QStringLiteral("wl-copy did not finish within 10 seconds"));
        if (copy.exitStatus() == QProcess::NormalExit && copy.exitCode() == 0)
            return Runtime::succeeded();
        return wlCopyFailed(QStringLiteral("wl-copy: %1").arg(lastLine(said.readAll())));
    }

    static Runtime::Failure wlCopyFailed(const QString& why) { return {Runtime::errClipboard, why}; }

    // A program's reason is the last line it wrote.
    static QString lastLine(const QByteArray& text)
    {
        const QList<QByteArray> lines = text.trimmed().split('\n');
        const QString last = QString::fromLocal8Bit(lines.last().trimmed());
        return last.isEmpty() ? QStringLiteral("it ended without saying why") : last;
    }

    int offers_ = 0;
};

class WaylandWaiting final : public EventWaiting {
public:
    explicit WaylandWaiting(const SwayWindows& sway) : sway_(sway) { }

    void pause(int milliseconds) override
    {
        flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }

    void flush() override { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

    void waitUntilHidden(QWindow* window, int timeoutMs) override
    {
        if (!window)
            return;  // never made, so never shown
        // sway tells when the window has left its tree; then the next frame
        // shows the screen without it. Elsewhere no client hears when that
        // frame is drawn: a few frames' time, with room for a busy machine.
        processEventsUntil([&] { return !sway_.window(window->title()); }, timeoutMs, 10);
        processEventsFor(std::min(timeoutMs, sway_.answers() ? 100 : 300));
    }

private:
    const SwayWindows& sway_;
};

class WaylandBackend final : public Backend {
public:
    ScreenReader& screen() override { return screen_; }
    WindowSystem& windows() override { return windows_; }
    Clipboard& clipboard() override { return clipboard_; }
    EventWaiting& waiting() override { return waiting_; }

private:
    WaylandLayout layout_;
    SwayWindows sway_{layout_};
    WaylandScreenReader screen_{layout_, sway_};
    WaylandWindows windows_{layout_, sway_};
    WaylandClipboard clipboard_;
    WaylandWaiting waiting_{sway_};
};

}  // namespace

std::unique_ptr<Backend> makeWaylandBackend() { return std::make_unique<WaylandBackend>(); }
