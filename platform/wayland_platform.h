#pragma once
// The Wayland back end: the screen through KWin's screenshot interface,
// wlroots' screencopy or the desktop portal, the active window through the
// compositor's IPC where it has one (sway's), the windows through Qt's
// Wayland plugin, the clipboard through Qt and wl-copy.

#include "platform.h"

#include <memory>

std::unique_ptr<Backend> makeWaylandBackend();
