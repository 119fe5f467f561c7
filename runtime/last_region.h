#pragma once
// The last rectangle chosen on the frozen screen, kept in Kavri's state
// folder ($XDG_STATE_HOME/kavri, else ~/.local/state/kavri) rather than
// the settings, whose names and keys are fixed: so that a later run can
// take the same rectangle again.

#include "result.h"

#include <QRect>
#include <QString>
#include <optional>

namespace Runtime {

// The file that keeps it.
QString lastRegionFile();
// Keeps a rectangle of device pixels; an empty one is not kept.
Status rememberLastRegion(const QRect& region);
// The rectangle kept; none when none was, or the file says no rectangle.
std::optional<QRect> lastRegion();

}  // namespace Runtime
