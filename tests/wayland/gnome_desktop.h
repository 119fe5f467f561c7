#pragma once
// The GNOME driver for a GNOME session bus: the test run's own, or that of
// another headless GNOME a case starts.

#include "wayland_support.h"

namespace WaylandTest {
// The pointer moves in one monitor's pixels: a connector's (Meta-1), or
// the primary monitor's.
std::unique_ptr<Desktop> makeGnomeDesktop(const QString& busAddress, const QString& monitor = QString());
}  // namespace WaylandTest
