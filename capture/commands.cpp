// The capture commands of the main window.

#include "capture.h"
#include "frmDesktop.h"

#include "app/frmMain.h"
#include "app/runtime.h"
#include "app/settings.h"

#include <QAction>

using namespace Module2;

namespace {

constexpr int kSettlePause = 500;

void startDelayedCapture(int16_t mode)
{
    DelayMode = mode;
    DelayPending = 1;
    HideMainWindow();
    Runtime::DoEvents();
    // The one place a delay goes into force: a timer that never fires
    // would keep the main window hidden for good.
    Runtime::DelayTimer& timer = frmDesktop::Get().Timer1;
    if (!Settings::isUsableDelay(timer.Interval()))
        timer.setInterval(Settings::kDefaultDelay);
    timer.setEnabled(true);
}

}  // namespace

void Module2::ShowMainWindow()
{
    frmMain& form = MainForm();
    form.show();
    form.raise();
    form.activateWindow();
}

void frmMain::mnuRectangle_Click()
{
    HideMainWindow();
    winsys().sleep(kSettlePause);
    frmDesktop& overlay = frmDesktop::Get();
    overlay.copyScreen();
    Runtime::SetMousePointer(overlay, Runtime::vbCrosshair);
    overlay.show();
    overlay.drawOnScreen();
    overlay.takeKeyboard();
}

void frmMain::mnuWindow_Click()
{
    HideMainWindow();
    winsys().sleep(kSettlePause);
    CaptureWindow(winsys().foregroundWindow());
    ShowMainWindow();
}

void frmMain::mnuDesktop_Click()
{
    HideMainWindow();
    Runtime::DoEvents();
    CaptureWindow(winsys().desktopWindow());
    ShowMainWindow();
}

void frmMain::mnuDelayActive_Click() { startDelayedCapture(1); }

void frmMain::mnuDelayDesktop_Click() { startDelayedCapture(2); }

void frmMain::mnuClear_Click()
{
    Picture1->Cls();
    Picture2->Cls();
    // An empty picture leaves the buffer as large as it was.
    const QSize size = Picture2->size();
    Picture2->setPicture(Runtime::LoadPicture());
    Picture2->setOuterSize(size.width(), size.height());
}

void frmMain::mnuOptionMouseCapt_Click()
{
    MouseCapt = int16_t(~MouseCapt);
    QAction* mouse = Buttons(13);
    mouse->setChecked(!mouse->isChecked());
}

FormCommand Module2::ToolbarCommand(const QString& key)
{
    static const std::pair<const char*, FormCommand> table[] = {
        {"Open", &frmMain::mnuOpen_Click},
        {"Save", &frmMain::mnuSaveAs_Click},
        {"Print", &frmMain::mnuPrint_Click},
        {"Rect", &frmMain::mnuRectangle_Click},
        {"Window", &frmMain::mnuWindow_Click},
        {"DeskTop", &frmMain::mnuDesktop_Click},
        {"Delay", &frmMain::mnuDelayActive_Click},
        {"Pbrush", &frmMain::mnuPbrush_Click},
    };
    for (const auto& [name, command] : table)
        if (key == QLatin1String(name))
            return command;
    return nullptr;
}

void frmMain::Toolbar1_ButtonClick(const QString& key)
{
    // The "Mouse" button has already turned itself over.
    if (key == QLatin1String("Mouse")) {
        MouseCapt = int16_t(~MouseCapt);
        return;
    }
    if (FormCommand command = ToolbarCommand(key))
        (this->*command)();
}
