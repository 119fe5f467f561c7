#pragma once
// What Kavri needs of the window system, as one small interface with one
// class per platform, chosen at run time. Everything is in device pixels of
// the whole screen (every monitor), whatever Qt's scale factor.

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>

class QMouseEvent;
class QWidget;

class Platform {
public:
    virtual ~Platform() = default;

    // The whole screen, every monitor and the space between them.
    virtual QSize screenSize() = 0;
    // The parts of the screen that monitors show; the whole screen when the
    // platform cannot tell.
    virtual QList<QRect> monitors() { return {QRect(QPoint(0, 0), screenSize())}; }
    // The pixels the screen shows inside a rectangle; parts outside the
    // screen, and between monitors, read as black. A null image when no
    // picture of that size can be made or the screen cannot be read.
    virtual QImage readScreen(const QRect& area) = 0;
    // The outer rectangle (frame included) of the window the user works
    // in; the whole screen when none is active; none when the platform
    // cannot tell.
    virtual std::optional<QRect> activeWindowRect() = 0;
    // The outer rectangle of one of our own windows, frame included.
    virtual QRect windowRect(QWidget& window) = 0;

    virtual QPoint pointerPos() = 0;
    // Where on the screen a mouse event on one of our frameless top-level
    // windows happened: the event's own place, not the pointer's now, and
    // exact where Qt rounds its positions to logical pixels.
    virtual QPoint mouseEventPosition(QWidget& window, const QMouseEvent& event);
    // Hides and shows the pointer; each hide is paired with one show.
    virtual void setPointerVisible(bool visible) = 0;

    // The picture becomes the clipboard's only content.
    virtual bool setClipboardImage(const QImage& picture) = 0;

    // A pause during which no events are handled.
    virtual void pause(int milliseconds) = 0;
    // Makes the window system carry out every request sent so far.
    virtual void flush() = 0;
    // Waits, handling no input, until a hidden window is off the screen.
    virtual void waitUntilHidden(QWidget& window, int timeoutMs) = 0;
};

// The platform of this session; needs the application object.
Platform& platform();
// Why no platform can serve this session, or empty when one can.
QString platformUnavailableReason();
