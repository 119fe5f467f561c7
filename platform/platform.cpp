#include "platform.h"

#include "x11_platform.h"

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

Platform::Platform(std::vector<std::unique_ptr<Backend>> backends, std::unique_ptr<WindowSystem> windows,
    PlatformParts parts)
    : backends_(std::move(backends)), windows_(std::move(windows)), parts_(parts)
{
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
