#include "capture.h"

#include "app/frmMain.h"
#include "app/runtime.h"

#include <QPainter>

namespace Module2 {

int16_t MouseCapt = 0;
int16_t DelayMode = 0;
int16_t DelayPending = 0;

namespace {

void drawInto(Runtime::PictureBox& box, const QImage& picture)
{
    QPainter painter(&box.surface());
    painter.drawImage(0, 0, picture);
}

// Copies what the screen shows in screenRect into the main picture and the
// view, and hands the picture to the clipboard.
void grab(const Rect& screenRect)
{
    frmMain& form = MainForm();
    const int w = screenRect.width();
    const int h = screenRect.height();
    form.Picture2->setOuterSize(w + 4, h + 4);
    if (w <= 0 || h <= 0) {
        // Nothing to copy: the main picture becomes empty. The clipboard
        // keeps what it holds rather than losing it to an empty picture.
        form.Picture1->Cls();
        form.Picture2->Cls();
        form.Picture1->Refresh();
        return;
    }
    const QImage picture = winsys().readScreen(screenRect);
    if (picture.isNull()) {
        Runtime::MsgBox("クリップボードへの転送に失敗しました", Runtime::vbExclamation, "Error");
        return;
    }
    form.Picture1->Cls();
    form.Picture2->Cls();
    drawInto(*form.Picture1, picture);
    drawInto(*form.Picture2, picture);
    form.Picture1->Refresh();
    winsys().setClipboardImage(picture);
}

}  // namespace

void CaptureArea(WindowHandle window, const Rect& rect)
{
    const Rect outer = winsys().windowRect(window);
    grab({outer.Left + rect.Left, outer.Top + rect.Top, outer.Left + rect.Right, outer.Top + rect.Bottom});
}

void CaptureWindow(WindowHandle window)
{
    const Rect r = winsys().windowRect(window);
    if (MouseCapt && DelayPending == 1) {
        CaptureWithPointer(r);
        return;
    }
    grab(r);
}

void HideMainWindow()
{
    frmMain& form = MainForm();
    form.hide();
    winsys().waitUntilOffScreen(windowHandleOf(form), 1000);
}

}  // namespace Module2
