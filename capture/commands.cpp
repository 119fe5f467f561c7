// The capture commands of the main window.

#include "capture.h"
#include "frmDesktop.h"

#include "app/frmMain.h"
#include "app/runtime.h"

using namespace Module2;

void frmMain::mnuDesktop_Click()
{
    HideMainWindow();
    Runtime::DoEvents();
    CaptureWindow(winsys().desktopWindow());
    show();
}

void frmMain::mnuRectangle_Click() {}
void frmMain::mnuWindow_Click() {}
void frmMain::mnuDelayActive_Click() {}
void frmMain::mnuDelayDesktop_Click() {}
void frmMain::mnuClear_Click() {}
void frmMain::mnuOptionMouseCapt_Click() {}
void frmMain::Toolbar1_ButtonClick(const QString& key)
{
    if (key == "DeskTop")
        mnuDesktop_Click();
}
