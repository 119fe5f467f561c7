#pragma once
// The X11 back end, over Qt's own xcb connection: a class for each part.

#include "platform.h"

#include <memory>

// None when Qt does not run on X11.
std::unique_ptr<Backend> makeX11Backend();
