#pragma once
// The whole screen straight from a wlroots compositor (sway and its kin)
// through the wlr-screencopy protocol, as grim reads it: every output into
// a buffer of our own, nothing written to a file on the way. Also the
// layout of the outputs as any compositor tells it (wl_output and
// xdg-output), on the same kind of private connection.

#include "runtime/result.h"

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

#include <optional>

namespace WlrScreencopy {

// None where the compositor offers no screencopy, and the caller reads the
// screen another way; else the layout in device pixels (layout pixels at
// the largest output scale, fractional ones too, from the layout's
// top-left corner; the space between outputs black), or why the compositor
// did not hand it over (errPermissionDenied, with what happened).
using Shot = std::optional<Runtime::Result<QImage>>;

// Whether the compositor of WAYLAND_DISPLAY offers screencopy.
bool offered(int timeoutMs = 2000);
// Reads every output, with the pointer drawn by the compositor when asked.
// Connects to the compositor of WAYLAND_DISPLAY on a connection of its own;
// every wait ends within timeoutMs.
Shot takeScreen(bool withPointer, int timeoutMs = 5000);
// One output alone, in its own device pixels.
Shot takeOutput(const QString& name, bool withPointer, int timeoutMs = 5000);

// An output as the compositor places it.
struct OutputPlace {
    QString name;  // wl_output's, as grim -o takes it
    QRect layout;  // in the compositor's layout pixels
    QRect device;  // in the whole screen's device pixels, as takeScreen composes it
    qreal scale = 1;  // its own device pixels per layout pixel
};
// The outputs in the compositor's order; none when no compositor answers.
std::optional<QList<OutputPlace>> readOutputs(int timeoutMs = 2000);

}  // namespace WlrScreencopy
