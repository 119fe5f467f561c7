#include "platform.h"

#include "wayland_platform.h"
#include "x11_platform.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QWidget>
#include <memory>

QPoint Platform::mouseEventPosition(QWidget& window, const QMouseEvent& event)
{
    return windowRect(window).topLeft() + (event.position() * window.devicePixelRatioF()).toPoint();
}

namespace {

std::unique_ptr<Platform> makePlatform()
{
    const QString name = QGuiApplication::platformName();
    if (name == QLatin1String("wayland"))
        return makeWaylandPlatform(nullptr);
    if (name != QLatin1String("xcb"))
        return nullptr;
    // Under XWayland an X11 client reads only black from the screen: the
    // pixels come from the portal, the windows stay X11's.
    std::unique_ptr<Platform> x11 = makeX11Platform();
    if (x11 && isWaylandSession())
        return makeWaylandPlatform(std::move(x11));
    return x11;
}

Platform* thePlatform()
{
    static std::unique_ptr<Platform> instance = makePlatform();
    return instance.get();
}

}  // namespace

void Platform::showOverScreen(QWidget& window) { window.show(); }

bool isWaylandSession()
{
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == "wayland";
}

QString platformUnavailableReason()
{
    if (thePlatform())
        return QString();
    return QString("Kavri cannot read the screen of a \"%1\" session.").arg(QGuiApplication::platformName());
}

Platform& platform()
{
    Platform* p = thePlatform();
    if (!p)
        qFatal("%s", qPrintable(platformUnavailableReason()));
    return *p;
}
