#pragma once
// What Kavri needs of the window system, as one small interface with one
// class per platform, chosen at run time. Everything is in device pixels of
// the whole screen (every monitor), whatever Qt's scale factor.

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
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
    // Asks that the pictures readScreen and readActiveWindow give from now
    // on show the pointer, where the compositor draws it on request.
    virtual void askPointerInPictures(bool wanted) { (void)wanted; }
    // How the pointer came into the last picture read.
    enum class PointerDrawn {
        Never,  // not in it: whoever wants the arrow draws it
        AsAsked,  // the compositor drew it exactly when asked
        Always,  // the compositor draws it whatever is asked
    };
    virtual PointerDrawn pointerInLastPicture() const { return PointerDrawn::Never; }
    // The active window's picture, frame included, where the compositor
    // gives it directly: none when it does not, and then the active window
    // is read through activeWindowRect() and readScreen. A null picture
    // (with screenFailure() saying why) when the compositor failed.
    struct WindowPicture {
        QImage picture;
        QRect rect;  // where it stands on the screen
    };
    virtual std::optional<WindowPicture> readActiveWindow() { return std::nullopt; }
    // Why the last readScreen gave a null image, as a message for the user;
    // empty when there is no more to say than that the transfer failed.
    virtual QString screenFailure() const { return QString(); }
    // The outer rectangle (frame included) of the window the user works
    // in; the whole screen when none is active; none when the platform
    // cannot tell.
    virtual std::optional<QRect> activeWindowRect() = 0;
    // The outer rectangle of one of our own windows, frame included.
    virtual QRect windowRect(QWidget& window) = 0;

    virtual QPoint pointerPos() = 0;
    // Whether pointerPos() is where the pointer is on the screen now; a
    // compositor may tell it only while the pointer is over our windows.
    virtual bool pointerKnown() { return true; }
    // Where on the screen a mouse event on one of our frameless top-level
    // windows happened: the event's own place, not the pointer's now, and
    // exact where Qt rounds its positions to logical pixels.
    virtual QPoint mouseEventPosition(QWidget& window, const QMouseEvent& event);
    // Hides and shows the pointer; each hide is paired with one show.
    virtual void setPointerVisible(bool visible) = 0;

    // Shows a window of the screen's size over the whole screen, above
    // everything, at the screen's top-left corner.
    virtual void showOverScreen(QWidget& window);
    // Whether a top-level window goes where it is moved; otherwise windows
    // that must stand at a point go inside the one below them.
    virtual bool placesWindows() const { return true; }

    // The picture becomes the clipboard's only content.
    virtual bool setClipboardImage(const QImage& picture) = 0;
    // Why the last setClipboardImage or keepClipboard failed, for the user;
    // empty when there is no more to say than that it failed.
    virtual QString clipboardFailure() const { return QString(); }
    // Before the program ends: a picture of ours on the clipboard goes to
    // the clipboard manager, or to a holder process, so that it can still
    // be pasted after we end. True when it is safe or no longer ours.
    virtual bool keepClipboard() = 0;

    // A pause during which no events are handled.
    virtual void pause(int milliseconds) = 0;
    // Makes the window system carry out every request sent so far.
    virtual void flush() = 0;
    // Waits, handling no input, until a hidden window is off the screen.
    virtual void waitUntilHidden(QWidget& window, int timeoutMs) = 0;
};

// The platform of this session; needs the application object.
Platform& platform();
// A Wayland session: WAYLAND_DISPLAY set, or the session says so.
bool isWaylandSession();
// Why no platform can serve this session, or empty when one can.
QString platformUnavailableReason();
