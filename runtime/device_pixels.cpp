#include "device_pixels.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace Runtime {

namespace {

// The logical point Qt maps onto a device point of the screen.
QPointF logicalOn(const QScreen& screen, QPointF device)
{
    const QPointF origin = screen.geometry().topLeft();
    return origin + (device - origin) / screen.devicePixelRatio();
}

// The screen that shows the point, else the window's own.
QScreen& screenFor(QWidget& window, QPoint device)
{
    QScreen* screen = screenAtDevice(device);
    if (!screen)
        screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    return *screen;
}

}  // namespace

QRect deviceGeometry(const QScreen& screen)
{
    const QRect logical = screen.geometry();
    return QRect(logical.topLeft(), (QSizeF(logical.size()) * screen.devicePixelRatio()).toSize());
}

QScreen* screenAtDevice(QPoint device)
{
    for (QScreen* screen : QGuiApplication::screens())
        if (deviceGeometry(*screen).contains(device))
            return screen;
    return nullptr;
}

void placeOnDevice(QWidget& window, const QRect& device)
{
    QScreen& screen = screenFor(window, device.center());
    // On its screen first: Qt scales a window by the factor of its screen.
    window.setScreen(&screen);
    const QPointF topLeft = logicalOn(screen, device.topLeft());
    const QPointF bottomRight = logicalOn(screen, device.topLeft() + QPoint(device.width(), device.height()));
    const QPoint from(int(std::floor(topLeft.x())), int(std::floor(topLeft.y())));
    const QPoint to(int(std::ceil(bottomRight.x())), int(std::ceil(bottomRight.y())));
    window.setGeometry(QRect(from, QSize(to.x() - from.x(), to.y() - from.y())));
}

void moveOnDevice(QWidget& window, QPoint device)
{
    QScreen& screen = screenFor(window, device);
    window.setScreen(&screen);
    window.move(logicalOn(screen, device).toPoint());
}

QRect toLogical(const QWidget& widget, const QRect& device)
{
    const qreal factor = widget.devicePixelRatioF();
    return QRectF(QPointF(device.topLeft()) / factor, QSizeF(device.size()) / factor).toAlignedRect();
}

}  // namespace Runtime
