#include "capture.h"
#include "frmDesktop.h"

#include "app/frmMain.h"

#include <QLabel>

namespace Module2 {

// The arrow goes where the pointer is by showing the frozen screen with the
// arrow on it and grabbing that from the screen.
void CaptureWithPointer(const Rect& windowRect)
{
    frmDesktop& overlay = frmDesktop::Get();
    overlay.imgArrow->show();
    const QPoint pointer = winsys().cursorPos();
    overlay.copyScreen();
    overlay.show();
    const QPoint at = winsys().screenToClient(windowHandleOf(overlay), pointer);
    winsys().showCursor(false);
    overlay.imgArrow->move(at - QPoint(3, 5));
    // No user input gets in while the server draws overlay and arrow.
    overlay.drawOnScreen();
    CaptureArea(winsys().desktopWindow(), windowRect);
    overlay.hide();
    winsys().showCursor(true);
    overlay.imgArrow->hide();
    MainForm().show();
}

}  // namespace Module2
