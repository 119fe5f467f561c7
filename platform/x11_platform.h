#pragma once
// The X11 back end, over Qt's own xcb connection: a class for each part.
// A run that only reads the screen has one on a connection of its own.

#include "platform.h"

#include <memory>

// None when Qt does not run on X11.
std::unique_ptr<Backend> makeX11Backend();

// The screen, the pointer and pauses on an xcb connection of its own, for
// a run without a Qt platform: its clipboard takes nothing, and no window
// of ours exists. None when the display cannot be reached, or its pixels
// are in a layout only Qt's screen reads.
std::unique_ptr<Backend> makeX11ScreenOnlyBackend();
