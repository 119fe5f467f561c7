// The capture commands of the main window: each hides the window, hands a
// request to the capture session and shows the window again at its end.

#include "frmMain.h"

#include "settings.h"

#include "capture/session.h"
#include "runtime/events.h"

#include <QAction>
#include <QApplication>
#include <QWindow>

using namespace Module2;
using Capture::Target;

namespace {
constexpr int kSettlePause = 500;
}

void frmMain::HideMainWindow()
{
    hide();
    platform_.waiting.waitUntilHidden(windowHandle(), 1000);
}

void frmMain::ShowMainWindow()
{
    show();
    raise();
    activateWindow();
    // Qt's widgets forget their activation when the window hides; when the
    // window system hands the focus back before Qt saw it leave, Qt tells
    // them nothing, and the keys reach a window without a focused control
    // that a screen reader would speak. The widgets are told here.
    waitUntil([this] { return windowHandle() && windowHandle()->isActive(); }, 1000);
    if (windowHandle() && windowHandle()->isActive() && !isActiveWindow())
        QApplication::setActiveWindow(this);
}

// The window returns first: a Wayland compositor gives the clipboard only
// to the client with keyboard focus.
void frmMain::endCapture(const Capture::Result& result)
{
    ShowMainWindow();
    TakeCapture(platform_.clipboard, result);
}

void frmMain::startDelayedCapture(Target target)
{
    HideMainWindow();
    Runtime::DoEvents();
    // The one place a delay goes into force: a timer that never fires
    // would keep the main window hidden for good.
    if (!Settings::isUsableDelay(delayTime))
        delayTime = Settings::kDefaultDelay;
    session_.start(
        {target, {}, delayTime, MouseCapt != 0}, [this](const Capture::Result& r) { endCapture(r); });
}

void frmMain::mnuRectangle_Click()
{
    HideMainWindow();
    platform_.waiting.pause(kSettlePause);
    session_.start({Target::ChosenArea}, [this](const Capture::Result& r) { endCapture(r); });
}

void frmMain::mnuWindow_Click()
{
    HideMainWindow();
    platform_.waiting.pause(kSettlePause);
    CaptureWindow(platform_, Target::ActiveWindow);
    ShowMainWindow();
}

void frmMain::mnuDesktop_Click()
{
    HideMainWindow();
    Runtime::DoEvents();
    CaptureWindow(platform_, Target::Desktop);
    ShowMainWindow();
}

void frmMain::mnuDelayActive_Click() { startDelayedCapture(Target::ActiveWindow); }

void frmMain::mnuDelayDesktop_Click() { startDelayedCapture(Target::Desktop); }

void frmMain::mnuClear_Click()
{
    Picture1->Cls();
    Picture2->Cls();
    // An empty picture leaves the buffer as large as it was.
    const QSize size = Picture2->size();
    Picture2->setPicture(QImage());
    Picture2->setOuterSize(size.width(), size.height());
    describeView();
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

void frmMain::sizeMainPicture(int width, int height) { Picture2->setOuterSize(width + 4, height + 4); }

void frmMain::showMainPicture(const QImage& picture)
{
    // The main picture is the capture itself, shared with the clipboard.
    if (picture.isNull())
        Picture2->Cls();
    else
        Picture2->showPicture(picture);
    // The view takes the new picture's size and shows it from its corner.
    Form_Resize();
    Picture1->Refresh();
}
