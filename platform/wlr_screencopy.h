#pragma once
// The whole screen straight from a wlroots compositor (sway and its kin)
// through the wlr-screencopy protocol, as grim reads it: every output into
// a buffer of our own, nothing written to a file on the way.

#include <QImage>
#include <QString>

namespace WlrScreencopy {

struct Shot {
    // The compositor offers screencopy; when not, the caller reads the
    // screen another way and the rest is empty.
    bool offered = false;
    // The layout in device pixels (logical pixels at the largest output
    // scale, from the layout's top-left corner), the space between outputs
    // black; null when the compositor did not hand the screen over.
    QImage picture;
    QString failure;  // then what happened, for the user
};

// Whether the compositor of WAYLAND_DISPLAY offers screencopy.
bool offered(int timeoutMs = 2000);
// Reads every output, with the pointer drawn by the compositor when asked.
// Connects to the compositor of WAYLAND_DISPLAY on a connection of its own;
// every wait ends within timeoutMs.
Shot takeScreen(bool withPointer, int timeoutMs = 5000);

}  // namespace WlrScreencopy
