#pragma once
// What every X11 part needs of xcb: connections and replies that free
// themselves, atoms by name, and one of our windows' X window.

#include <xcb/xcb.h>

#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <memory>

// A connection of our own to the display of DISPLAY, closed with its owner;
// xcb_connection_has_error tells whether it was made.
using XcbConnection = std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)>;
inline XcbConnection connectToDisplay()
{
    return XcbConnection(xcb_connect(nullptr, nullptr), &xcb_disconnect);
}

template <typename T> using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

// Takes ownership of a reply (or of null, when the request failed).
template <typename T> XcbReply<T> xcbReply(T* reply) { return XcbReply<T>(reply, &std::free); }

// The atom of a name, made when the server has none yet; XCB_ATOM_NONE
// when the connection failed.
inline xcb_atom_t internAtom(xcb_connection_t* conn, const char* name)
{
    auto r = xcbReply(
        xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, uint16_t(std::strlen(name)), name), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// One of our windows' X window, 0 until it is made on the server (asking
// its winId() would make it).
inline xcb_window_t xWindowOf(const QWindow* window)
{
    return window && window->handle() ? xcb_window_t(window->winId()) : 0;
}
