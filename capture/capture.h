#pragma once
// Turning screen pixels into the main picture and the clipboard.

#include "app/winsys.h"

#include <QString>
#include <cstdint>

class frmMain;

namespace Module2 {

// Program-wide flags: True is -1, False is 0.
extern int16_t MouseCapt;
// What a running delayed capture takes: 1 the foreground window, 2 the desktop.
extern int16_t DelayMode;
// 1 while a delayed capture counts down.
extern int16_t DelayPending;

// The whole outer rectangle of a window, frame included.
void CaptureWindow(WindowHandle window);
// A rectangle in the window's own coordinates (screen coordinates for the
// desktop window).
void CaptureArea(WindowHandle window, const Rect& rect);

// The delayed capture's variant with the arrow where the pointer is.
void CaptureWithPointer(const Rect& windowRect);

// Hides the main window and waits until it is off the screen.
void HideMainWindow();
// Brings the main window back after a capture, active.
void ShowMainWindow();

// The command a toolbar key runs, matched exactly; none for "Mouse",
// which only turns the option over, or for an unknown key.
using FormCommand = void (frmMain::*)();
FormCommand ToolbarCommand(const QString& key);

}  // namespace Module2
