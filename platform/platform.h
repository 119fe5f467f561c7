#pragma once
// What Kavri needs of the window system, in four parts along its seams:
// reading the screen, our windows and the pointer, the clipboard, and
// waiting for the window system. Each window system has a class for each
// part; the session's set is composed once at start and handed down, so
// that a part can be replaced (by a fake in a test, by another window
// system's part under XWayland). Everything is in device pixels of the
// whole screen (every monitor), whatever Qt's scale factor.

#include "runtime/result.h"
#include "runtime/rows_arrival.h"

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

class QMouseEvent;
class QScreen;
class QWidget;
class QWindow;

// A picture the memory could not hold; its text is also what the user is
// told when a picture could not be made and the window system said no
// more.
Runtime::Failure pictureNotMade();

class ScreenReader {
public:
    virtual ~ScreenReader() = default;

    // The whole screen, every monitor and the space between them.
    virtual QSize screenSize() = 0;
    // The parts of the screen that monitors show; the whole screen when the
    // window system cannot tell.
    virtual QList<QRect> monitors() { return {QRect(QPoint(0, 0), screenSize())}; }
    // The names the window system gives the monitors (DP-1, HDMI-A-1), in
    // the order of monitors(); empty where it gives none or it is unknown.
    virtual QStringList monitorNames() { return {}; }
    // The pixels the screen shows inside a rectangle; parts outside the
    // screen, and between monitors, read as black. An empty rectangle
    // gives a null picture; a failure says why for the user.
    virtual Runtime::Result<QImage> readScreen(const QRect& area) = 0;
    // readScreen, telling arrival of the picture and of its rows as they
    // are read, so that work on the first rows overlaps the reading of the
    // rest; a reader that cannot tell earlier tells all rows at the end.
    // Stops arrival when the picture it told of is not the one returned.
    virtual Runtime::Result<QImage> readScreenInRows(const QRect& area, Runtime::RowsArrival& arrival);

    // Asks that the pictures read from now on show the pointer, where the
    // compositor draws it on request.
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
    // is read through activeWindowRect() and readScreen.
    struct WindowPicture {
        QImage picture;
        QRect rect;  // where it stands on the screen
    };
    virtual Runtime::Result<std::optional<WindowPicture>> readActiveWindow()
    {
        return std::optional<WindowPicture>();
    }
    // The outer rectangles (frames included) of the windows shown, the
    // top-most first; none where the window system does not tell.
    virtual std::optional<QList<QRect>> windowRects() { return std::nullopt; }
    // The outer rectangle (frame included) of the window the user works
    // in; an empty one when no window is active (the desktop's own, which
    // is the whole screen); none when the window system cannot tell.
    virtual std::optional<QRect> activeWindowRect() = 0;
};

// Our own windows and the pointer.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // The outer rectangle of one of our own windows, frame included; empty
    // for a window not yet made (or none).
    virtual QRect windowRect(QWindow* window) = 0;

    virtual QPoint pointerPos() = 0;
    // Whether pointerPos() is where the pointer is on the screen now; a
    // compositor may tell it only while the pointer is over our windows.
    virtual bool pointerKnown() { return true; }
    // Where on the screen a mouse event on one of our frameless top-level
    // windows happened: the event's own place, not the pointer's now, and
    // exact where Qt rounds its positions to logical pixels.
    virtual QPoint mouseEventPosition(QWindow* window, const QMouseEvent& event);
    // Moves the pointer to a point of the screen; false where the window
    // system lets no client move it (Wayland).
    virtual bool movePointer(QPoint device)
    {
        (void)device;
        return false;
    }
    // Hides and shows the pointer; each hide is paired with one show.
    virtual void setPointerVisible(bool visible) = 0;

    // Shows a window of the screen's size over the whole screen, above
    // everything, at the screen's top-left corner; false where the window's
    // own show() does that, which the caller then calls.
    virtual bool showOverScreen(QWidget&) { return false; }
    // Whether a top-level window goes where it is moved; otherwise windows
    // that must stand at a point go inside the one below them.
    virtual bool placesWindows() const { return true; }

    // Where a picture of the whole screen is shown over the screen by
    // windows that do not place themselves: one window on each output,
    // showing the output's part of the picture (device pixels).
    struct ScreenPart {
        QScreen* screen;
        QRect device;
    };
    virtual QList<ScreenPart> screenParts(QSize picture) { return {{nullptr, QRect(QPoint(0, 0), picture)}}; }
};

class Clipboard {
public:
    virtual ~Clipboard() = default;

    // The picture becomes the clipboard's only content; a failure says why.
    virtual Runtime::Status setClipboardImage(const QImage& picture) = 0;
    // Before the program ends: a picture of ours on the clipboard goes to
    // the clipboard manager, or to a holder process, so that it can still
    // be pasted after we end. Done when it is safe or no longer ours.
    virtual Runtime::Status keepClipboard() = 0;
};

// A clipboard failure the window system gave no reason for.
inline Runtime::Failure clipboardRefused() { return Runtime::Failure::of(Runtime::errClipboard); }
// What a failure says beyond the runtime's own text for its number: empty
// when the window system gave no reason.
inline QString addedReason(const Runtime::Failure& failure)
{
    return failure.message == Runtime::errorText(failure.number) ? QString() : failure.message;
}

// Waiting for the window system.
class EventWaiting {
public:
    virtual ~EventWaiting() = default;

    // A pause during which no events are handled.
    virtual void pause(int milliseconds) = 0;
    // Makes the window system carry out every request sent so far.
    virtual void flush() = 0;
    // Waits, handling no input, until a hidden window is off the screen.
    virtual void waitUntilHidden(QWindow* window, int timeoutMs) = 0;
};

// The parts one session uses, as handed down.
struct PlatformParts {
    ScreenReader& screen;
    WindowSystem& windows;
    Clipboard& clipboard;
    EventWaiting& waiting;
};

// One window system's classes for every part.
class Backend {
public:
    virtual ~Backend() = default;
    virtual ScreenReader& screen() = 0;
    virtual WindowSystem& windows() = 0;
    virtual Clipboard& clipboard() = 0;
    virtual EventWaiting& waiting() = 0;
};

// Which window system serves which part, from what the session is: Qt's
// platform plugin and whether the desktop is a Wayland one. None when no
// back end serves the plugin.
enum class BackendKind { X11, Wayland };
struct Composition {
    BackendKind screen;
    BackendKind windows;  // also the clipboard and the waiting
    // Under XWayland the X server learns where the pointer is only while
    // it is over an X window: ours.
    bool pointerKnownOnlyOverOurWindows = false;
    bool operator==(const Composition&) const = default;
};
std::optional<Composition> chooseComposition(const QString& qtPlatform, bool waylandSession);

// A Wayland session: WAYLAND_DISPLAY set, or the session says so.
bool isWaylandSession();

// Empty when a window system that Qt's platform plugin would load (as
// QT_QPA_PLATFORM, or the session, chooses it) answers; otherwise one line
// that says which display could not be opened. Asked before Qt's plugin is
// loaded, which ends the process with an abort when it finds none.
QString unreachableDisplay();

// The composed parts of this session and the back ends that own them.
class Platform {
public:
    // Composes the parts for this session; needs the application object.
    // A failure says that no back end can serve it.
    static Runtime::Result<std::unique_ptr<Platform>> compose();
    // The parts of a run that reads the screen (and the pointer, the
    // monitors) and shows no window and takes no clipboard, without Qt's
    // platform: composed before the application object, which need be no
    // more than a QCoreApplication. On X11 only, where Qt too would run
    // on X11; none elsewhere, or when the display's pixels need Qt's
    // screen, and then such a run takes the whole composition.
    static std::unique_ptr<Platform> composeScreenReading();

    Platform(std::vector<std::unique_ptr<Backend>> backends, std::unique_ptr<WindowSystem> windows,
        PlatformParts parts);
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    const PlatformParts& parts() const { return parts_; }

private:
    std::vector<std::unique_ptr<Backend>> backends_;
    std::unique_ptr<WindowSystem> windows_;  // a part made for the composition itself
    PlatformParts parts_;
};
