#pragma once
// Qt places windows in logical pixels: each screen keeps its top-left
// corner at its device-pixel position and scales what lies beyond it by
// its own factor. These put windows where device pixels of the whole
// screen say, whatever the factors.

#include <QPoint>
#include <QPointF>
#include <QRect>

class QScreen;
class QWidget;

namespace Runtime {

// A screen's area in device pixels.
QRect deviceGeometry(const QScreen& screen);
// The screen showing a device point; null in the space between monitors.
QScreen* screenAtDevice(QPoint device);

// A top-level window covers at least the rectangle.
void placeOnDevice(QWidget& window, const QRect& device);
// A top-level window's top-left corner goes to the point.
void moveOnDevice(QWidget& window, QPoint device);

// The logical area of a widget that holds a rectangle of its device pixels.
QRect toLogical(const QWidget& widget, const QRect& device);

}  // namespace Runtime
