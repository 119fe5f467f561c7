#pragma once
// Qt rounds the positions of mouse events to logical pixels, which a
// fractional scale makes coarser than device pixels: this keeps the exact
// ones of the X events (core and XInput2) as they pass through Qt, so that
// a Qt event can be matched with the one the server sent.

#include <QAbstractNativeEventFilter>
#include <QPoint>
#include <QPointF>
#include <deque>
#include <optional>

#include <xcb/xcb.h>

class QMouseEvent;
class QWindow;

class X11MouseEvents final : private QAbstractNativeEventFilter {
public:
    explicit X11MouseEvents(xcb_connection_t* connection);
    ~X11MouseEvents() override;

    // The screen position of the event Qt hands on now: the oldest one seen
    // for the window, of that kind and time, that Qt's rounded position
    // agrees with; none when no such event was seen.
    std::optional<QPoint> rootPosition(QWindow* window, const QMouseEvent& event);

private:
    struct Seen {
        int kind;  // a QEvent::Type
        xcb_timestamp_t time;
        xcb_window_t window;
        QPoint root;
        QPointF local;
    };
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override;
    void keep(const Seen& event);

    std::deque<Seen> seen_;
    uint8_t inputOpcode_ = 0;
};
