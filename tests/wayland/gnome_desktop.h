#pragma once
// The GNOME driver for a GNOME session bus: the test run's own, or that of
// another headless GNOME a case starts.

#include "wayland_support.h"

namespace WaylandTest {
std::unique_ptr<Desktop> makeGnomeDesktop(const QString& busAddress);
}
