#include "platform.h"

#include "wayland_platform.h"
#include "x11_platform.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QWidget>

Runtime::Result<QImage> ScreenReader::readScreenInRows(const QRect& area, Runtime::RowsArrival& arrival)
{
    Runtime::Result<QImage> read = readScreen(area);
    if (read && !read->isNull()) {
        arrival.started(*read);
        arrival.arrived(read->height());
    } else {
        arrival.stopped();
    }
    return read;
}

QPoint WindowSystem::mouseEventPosition(QWidget& window, const QMouseEvent& event)
{
    return windowRect(window).topLeft() + (event.position() * window.devicePixelRatioF()).toPoint();
}

void WindowSystem::showOverScreen(QWidget& window) { window.show(); }

bool isWaylandSession()
{
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == "wayland";
}

std::optional<Composition> chooseComposition(const QString& qtPlatform, bool waylandSession)
{
    if (qtPlatform == QLatin1String("wayland"))
        return Composition{BackendKind::Wayland, BackendKind::Wayland};
    if (qtPlatform != QLatin1String("xcb"))
        return std::nullopt;
    // Under XWayland an X11 client reads only black from the screen: the
    // pixels come from the compositor, the windows stay X11's.
    if (waylandSession)
        return Composition{BackendKind::Wayland, BackendKind::X11, true};
    return Composition{BackendKind::X11, BackendKind::X11};
}

namespace {

// Another window system's windows, with the pointer known only while it
// is over one of them; mouse events are placed from the windows' places.
class PointerOverOurWindows final : public WindowSystem {
public:
    explicit PointerOverOurWindows(WindowSystem& windows) : windows_(windows) { }

    QRect windowRect(QWidget& window) override { return windows_.windowRect(window); }
    QPoint pointerPos() override { return windows_.pointerPos(); }
    bool pointerKnown() override { return QGuiApplication::topLevelAt(QCursor::pos()) != nullptr; }
    void setPointerVisible(bool visible) override { windows_.setPointerVisible(visible); }
    void showOverScreen(QWidget& window) override { windows_.showOverScreen(window); }
    bool placesWindows() const override { return windows_.placesWindows(); }

private:
    WindowSystem& windows_;
};

Runtime::Failure unavailable()
{
    return {Runtime::errPermissionDenied,
        QString("Kavri cannot read the screen of a \"%1\" session.").arg(QGuiApplication::platformName())};
}

}  // namespace

Platform::Platform(std::vector<std::unique_ptr<Backend>> backends, std::unique_ptr<WindowSystem> windows,
    PlatformParts parts)
    : backends_(std::move(backends)), windows_(std::move(windows)), parts_(parts)
{
}

Runtime::Result<std::unique_ptr<Platform>> Platform::compose()
{
    const std::optional<Composition> chosen =
        chooseComposition(QGuiApplication::platformName(), isWaylandSession());
    if (!chosen)
        return unavailable();
    std::unique_ptr<Backend> x11 = chosen->screen == BackendKind::X11 || chosen->windows == BackendKind::X11
        ? makeX11Backend()
        : nullptr;
    std::unique_ptr<Backend> wayland =
        chosen->screen == BackendKind::Wayland || chosen->windows == BackendKind::Wayland
        ? makeWaylandBackend()
        : nullptr;
    auto backend = [&](BackendKind kind) { return kind == BackendKind::X11 ? x11.get() : wayland.get(); };
    Backend* reader = backend(chosen->screen);
    Backend* windowing = backend(chosen->windows);
    if (!reader || !windowing)
        return unavailable();
    std::unique_ptr<WindowSystem> wrapped;
    if (chosen->pointerKnownOnlyOverOurWindows)
        wrapped = std::make_unique<PointerOverOurWindows>(windowing->windows());
    const PlatformParts parts{reader->screen(), wrapped ? *wrapped : windowing->windows(),
        windowing->clipboard(), windowing->waiting()};
    std::vector<std::unique_ptr<Backend>> backends;
    for (auto* owned : {&x11, &wayland})
        if (*owned)
            backends.push_back(std::move(*owned));
    return std::make_unique<Platform>(std::move(backends), std::move(wrapped), parts);
}

std::unique_ptr<Platform> Platform::composeScreenReading()
{
    const QString asked = qEnvironmentVariable("QT_QPA_PLATFORM");
    const std::optional<Composition> chosen =
        chooseComposition(asked.isEmpty() ? QStringLiteral("xcb") : asked, isWaylandSession());
    if (chosen != Composition{BackendKind::X11, BackendKind::X11})
        return nullptr;
    std::unique_ptr<Backend> x11 = makeX11ScreenOnlyBackend();
    if (!x11)
        return nullptr;
    const PlatformParts parts{x11->screen(), x11->windows(), x11->clipboard(), x11->waiting()};
    std::vector<std::unique_ptr<Backend>> backends;
    backends.push_back(std::move(x11));
    return std::make_unique<Platform>(std::move(backends), nullptr, parts);
}
