#pragma once
// The calls Kavri makes of the window system, as one small interface.
// The X11 implementation (winsys_x11.cpp) alone touches xcb.

#include <QImage>
#include <QPoint>
#include <cstdint>

using WindowHandle = uint32_t;

// Left, top, right, bottom in pixels; right and bottom exclusive.
struct Rect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
    int32_t width() const { return Right - Left; }
    int32_t height() const { return Bottom - Top; }
    bool operator==(const Rect&) const = default;
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // The desktop window stands for the whole screen.
    virtual WindowHandle desktopWindow() = 0;
    // The top-level window the user works in.
    virtual WindowHandle foregroundWindow() = 0;
    // Outer rectangle in screen pixels, frame included; for the desktop
    // window 0, 0, screen width, screen height.
    virtual Rect windowRect(WindowHandle window) = 0;

    virtual QPoint cursorPos() = 0;
    virtual QPoint screenToClient(WindowHandle window, QPoint screenPoint) = 0;
    // Hide and show the pointer; each hide is paired with one show.
    virtual void showCursor(bool show) = 0;

    // The pixels the screen shows inside a rectangle of screen coordinates,
    // or a null image when no picture of that size can be made.
    virtual QImage readScreen(const Rect& screenRect) = 0;
    // The picture becomes the clipboard's only content.
    virtual bool setClipboardImage(const QImage& picture) = 0;

    // A pause during which no events are handled.
    virtual void sleep(int milliseconds) = 0;
    // Makes the server carry out every request sent so far (maps, draws).
    virtual void sync() = 0;
    // Waits, handling no input, until the window manager has taken a
    // hidden window's frame off the screen.
    virtual void waitUntilOffScreen(WindowHandle window, int timeoutMs) = 0;
};

WindowSystem& winsys();

// The window handle behind a Qt top-level widget.
class QWidget;
WindowHandle windowHandleOf(QWidget& widget);
