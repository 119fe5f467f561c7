#pragma once
// The Wayland back end: the screen through the desktop portal, the active
// window through the compositor's IPC where it has one (sway's), the
// windows through Qt's Wayland plugin, or through X11 when Kavri runs under
// XWayland (windows passed in).

#include "platform.h"

#include <memory>

std::unique_ptr<Platform> makeWaylandPlatform(std::unique_ptr<Platform> windows);
