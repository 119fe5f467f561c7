#pragma once
// The X11 back end, over Qt's own xcb connection.

#include "platform.h"

#include <memory>

std::unique_ptr<Platform> makeX11Platform();
