#pragma once
// Pending events and the mouse pointer's shape over a window.

class QWidget;

namespace Runtime {

// Lets pending events run once (repaints and input alike).
void DoEvents();

enum MousePointerShape : int { vbDefault = 0, vbCrosshair = 2, vbHourglass = 11 };
void SetMousePointer(QWidget& widget, int shape);

}  // namespace Runtime
