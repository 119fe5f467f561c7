#include "platform.h"

#include "x11_platform.h"
#include "xcb_support.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QWindow>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

Runtime::Failure pictureNotMade()
{
    return {Runtime::errOutOfMemory, QStringLiteral("クリップボードへの転送に失敗しました")};
}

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

QPoint WindowSystem::mouseEventPosition(QWindow* window, const QMouseEvent& event)
{
    return windowRect(window).topLeft() + (event.position() * window->devicePixelRatio()).toPoint();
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

namespace {

bool xServerAnswers()
{
    const XcbConnection connection = connectToDisplay();
    return xcb_connection_has_error(connection.get()) == 0;
}

// The compositor's socket, as libwayland-client finds it; connecting is
// enough to know that one listens, and loads no Wayland library.
bool waylandCompositorAnswers()
{
    if (!qEnvironmentVariableIsEmpty("WAYLAND_SOCKET"))
        return true;
    QByteArray path = qgetenv("WAYLAND_DISPLAY");
    if (path.isEmpty())
        path = "wayland-0";
    if (!path.startsWith('/'))
        path = qgetenv("XDG_RUNTIME_DIR") + '/' + path;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true;  // cannot tell: Qt's own try decides
    const bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answered;
}

}  // namespace

QString unreachableDisplay()
{
    QString asked = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (asked.isEmpty())
        asked = qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ? "xcb" : "wayland;xcb";
    QStringList unreachable;
    for (const QString& entry : asked.split(';', Qt::SkipEmptyParts)) {
        const QString plugin = entry.section(':', 0, 0);
        if (plugin == "xcb" && !xServerAnswers())
            unreachable << QString("no X server answers on DISPLAY=%1").arg(qEnvironmentVariable("DISPLAY"));
        else if (plugin.startsWith("wayland") && !waylandCompositorAnswers())
            unreachable << QString("no Wayland compositor answers on WAYLAND_DISPLAY=%1")
                               .arg(qEnvironmentVariable("WAYLAND_DISPLAY", "wayland-0"));
        else
            return QString();  // one answers, or a plugin we cannot check
    }
    if (unreachable.isEmpty())
        return QString();
    return "Kavri cannot open the display: " + unreachable.join("; ") + ".";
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
