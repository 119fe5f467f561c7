#include "platform.h"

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
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return makeX11Platform();
    return nullptr;
}

Platform* thePlatform()
{
    static std::unique_ptr<Platform> instance = makePlatform();
    return instance.get();
}

}  // namespace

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
