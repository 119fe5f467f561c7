#include "x11_mouse_events.h"

#include "xcb_support.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWindow>

#include <xcb/xinput.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

// XInput2 gives positions in 16.16 fixed point.
double fixed(int32_t value) { return value / 65536.0; }

}  // namespace

X11MouseEvents::X11MouseEvents(xcb_connection_t* connection)
{
    auto input = xcbReply(xcb_query_extension_reply(
        connection, xcb_query_extension(connection, 15, "XInputExtension"), nullptr));
    if (input && input->present)
        inputOpcode_ = input->major_opcode;
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11MouseEvents::~X11MouseEvents()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

std::optional<QPoint> X11MouseEvents::rootPosition(QWindow* window, const QMouseEvent& event)
{
    const QEvent::Type kind =
        event.type() == QEvent::MouseButtonDblClick ? QEvent::MouseButtonPress : event.type();
    const xcb_window_t id = xWindowOf(window);
    const qreal factor = window->devicePixelRatio();
    for (auto it = seen_.begin(); it != seen_.end(); ++it) {
        const QPointF logical = it->local / factor;
        if (it->window == id && it->kind == kind && it->time == event.timestamp() &&
            std::abs(logical.x() - event.position().x()) <= 1 &&
            std::abs(logical.y() - event.position().y()) <= 1) {
            const QPoint root = it->root;
            seen_.erase(seen_.begin(), it + 1);
            return root;
        }
    }
    return std::nullopt;
}

bool X11MouseEvents::nativeEventFilter(const QByteArray& type, void* message, qintptr*)
{
    if (type != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const uint8_t code = event->response_type & 0x7f;
    if (code == XCB_BUTTON_PRESS || code == XCB_BUTTON_RELEASE || code == XCB_MOTION_NOTIFY) {
        // Press, release and motion events share one layout.
        const auto* e = reinterpret_cast<const xcb_button_press_event_t*>(event);
        keep({code == XCB_BUTTON_PRESS       ? QEvent::MouseButtonPress
                : code == XCB_BUTTON_RELEASE ? QEvent::MouseButtonRelease
                                             : QEvent::MouseMove,
            e->time, e->event, QPoint(e->root_x, e->root_y), QPointF(e->event_x, e->event_y)});
    } else if (code == XCB_GE_GENERIC && inputOpcode_ &&
        reinterpret_cast<const xcb_ge_generic_event_t*>(event)->extension == inputOpcode_) {
        const auto* e = reinterpret_cast<const xcb_input_button_press_event_t*>(event);
        const QEvent::Type kind = e->event_type == XCB_INPUT_BUTTON_PRESS ? QEvent::MouseButtonPress
            : e->event_type == XCB_INPUT_BUTTON_RELEASE                   ? QEvent::MouseButtonRelease
            : e->event_type == XCB_INPUT_MOTION                           ? QEvent::MouseMove
                                                                          : QEvent::None;
        if (kind != QEvent::None)
            keep({kind, e->time, e->event,
                QPoint(int(std::floor(fixed(e->root_x))), int(std::floor(fixed(e->root_y)))),
                QPointF(fixed(e->event_x), fixed(e->event_y))});
    }
    return false;
}

void X11MouseEvents::keep(const Seen& event)
{
    seen_.push_back(event);
    if (seen_.size() > 256)
        seen_.pop_front();
}
