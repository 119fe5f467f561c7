#pragma once
// An X client that asks for the clipboard into windows of its own the way
// any program does, over its own connection, without Qt: the hostile and
// the well-behaved requestors of the clipboard tests and benchmark.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>

namespace KavriTest {

class ClipboardRequestor {
public:
    // On DISPLAY when no display is named.
    explicit ClipboardRequestor(const char* display = nullptr) : conn_(xcb_connect(display, nullptr))
    {
        if (xcb_connection_has_error(conn_))
            return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        clipboard_ = atom("CLIPBOARD");
        incr_ = atom("INCR");
        property_ = atom("KAVRI_TEST_PASTE");
        window_ = newWindow();
    }
    ~ClipboardRequestor() { xcb_disconnect(conn_); }
    ClipboardRequestor(const ClipboardRequestor&) = delete;
    ClipboardRequestor& operator=(const ClipboardRequestor&) = delete;

    bool connected() const { return !xcb_connection_has_error(conn_); }

    xcb_atom_t atom(const char* name)
    {
        auto r = owned(xcb_intern_atom_reply(
            conn_, xcb_intern_atom(conn_, 0, uint16_t(std::strlen(name)), name), nullptr));
        return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    // A window to receive a selection into, told of its property changes.
    xcb_window_t newWindow()
    {
        const xcb_window_t window = xcb_generate_id(conn_);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(conn_, 0, window, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
            XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        return window;
    }

    // Asks for the clipboard in a type, without waiting for the answer.
    void ask(xcb_window_t window, xcb_atom_t target)
    {
        xcb_convert_selection(conn_, window, clipboard_, target, property_, XCB_CURRENT_TIME);
    }
    void flush() { xcb_flush(conn_); }

    // Reads what has come so far; of the answers to this client's
    // requests, counts those served and those refused.
    void countAnswers(int& served, int& refused)
    {
        while (auto event = owned(xcb_poll_for_event(conn_)))
            if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY)
                ++(reinterpret_cast<xcb_selection_notify_event_t*>(event.get())->property == XCB_NONE
                        ? refused
                        : served);
    }

    // A whole paste as a well-behaved program does it, INCR steps included;
    // nothing when it was refused or did not end in time.
    std::optional<std::string> paste(const char* target, std::chrono::milliseconds timeout)
    {
        const Clock::time_point until = Clock::now() + timeout;
        ask(window_, atom(target));
        flush();
        auto notify = next(XCB_SELECTION_NOTIFY, until);
        if (!notify || reinterpret_cast<xcb_selection_notify_event_t*>(notify.get())->property == XCB_NONE)
            return std::nullopt;
        xcb_atom_t type = XCB_NONE;
        std::string data = take(type);
        if (type != incr_)
            return data;
        // Taking the INCR property asked for the first chunk; an empty one ends.
        data.clear();
        while (auto changed = next(XCB_PROPERTY_NOTIFY, until)) {
            if (reinterpret_cast<xcb_property_notify_event_t*>(changed.get())->state !=
                XCB_PROPERTY_NEW_VALUE)
                continue;
            const std::string chunk = take(type);
            if (chunk.empty())
                return data;
            data += chunk;
        }
        return std::nullopt;
    }

private:
    using Clock = std::chrono::steady_clock;
    using Event = std::unique_ptr<xcb_generic_event_t, decltype(&std::free)>;

    template <typename T> static std::unique_ptr<T, decltype(&std::free)> owned(T* p)
    {
        return {p, &std::free};
    }

    // The next event of a kind for our paste window, the others dropped.
    Event next(uint8_t kind, Clock::time_point until)
    {
        while (Clock::now() < until) {
            while (auto event = owned(xcb_poll_for_event(conn_))) {
                const auto* property = reinterpret_cast<xcb_property_notify_event_t*>(event.get());
                const bool ours = kind == XCB_SELECTION_NOTIFY
                    ? reinterpret_cast<xcb_selection_notify_event_t*>(event.get())->requestor == window_
                    : property->window == window_ && property->atom == property_;
                if ((event->response_type & 0x7f) == kind && ours)
                    return event;
            }
            if (xcb_connection_has_error(conn_))
                break;
            pollfd fd{xcb_get_file_descriptor(conn_), POLLIN, 0};
            poll(&fd, 1, 10);
        }
        return Event(nullptr, &std::free);
    }

    // Reads and deletes the paste property.
    std::string take(xcb_atom_t& type)
    {
        auto r = owned(xcb_get_property_reply(conn_,
            xcb_get_property(conn_, 1, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4),
            nullptr));
        if (!r)
            return std::string();
        type = r->type;
        return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
            size_t(xcb_get_property_value_length(r.get())));
    }

    xcb_connection_t* conn_;
    xcb_window_t root_ = XCB_NONE, window_ = XCB_NONE;
    xcb_atom_t clipboard_ = XCB_NONE, incr_ = XCB_NONE, property_ = XCB_NONE;
};

}  // namespace KavriTest
