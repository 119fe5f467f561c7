#pragma once
// The main window: menus, toolbar, the view Picture1 and the hidden main
// picture buffer Picture2. It shows what the capture core hands back; its
// handlers are split by menu: lifecycle here, capture_commands.cpp,
// file_commands.cpp.

#include "capture/capture.h"
#include "capture/session.h"
#include "files/morvel.h"
#include "files/recent_files.h"
#include "settings.h"
#include "runtime/common_dialog.h"
#include "runtime/picture_box.h"
#include "runtime/units.h"

#include <QMainWindow>
#include <QRect>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

class QAction;
class QFrame;
class QMenu;
class QScrollArea;
class QToolBar;

class frmMain : public QMainWindow, public CaptureReceiver {
public:
    // The window system's parts it captures, copies and waits through.
    explicit frmMain(const PlatformParts& platform);
    ~frmMain() override;

    const PlatformParts& platformParts() const { return platform_; }
    // The capture session of the run, with the delay timer.
    Capture::Session& captureSession() { return session_; }

    // Lifecycle (app/)
    void Form_Load();
    void Form_Activate();
    void Form_Resize();
    void Form_Unload();
    void mnuExit_Click();
    void mnuOption_Click();
    void mnuOptionSetup_Click();
    void mnuContents_Click();
    void mnuAbout_Click();
    // Shows the window where the settings placed it (outer frame).
    void showPlaced();

    // Capture commands (capture_commands.cpp)
    void mnuRectangle_Click();
    void mnuWindow_Click();
    void mnuDesktop_Click();
    void mnuDelayActive_Click();
    void mnuDelayDesktop_Click();
    void mnuClear_Click();
    void mnuOptionMouseCapt_Click();
    void Toolbar1_ButtonClick(const QString& key);
    // Hides the main window and waits until it is off the screen.
    void HideMainWindow();
    // Tells a screen reader the main picture's size.
    void describeView();
    // Brings the main window back after a capture, active.
    void ShowMainWindow();

    // What the capture core hands back.
    void sizeMainPicture(int width, int height) override;
    void showMainPicture(const QImage& picture) override;

    // Files and outside programs (file_commands.cpp)
    void mnuOpen_Click();
    void mnuSaveAs_Click();
    void mnuPrintSetup_Click();
    void mnuPrint_Click();
    void mnuPbrush_Click();
    void mnuFileArray_Click(int16_t index);

    // Settings held while the program runs.
    QString EditerName;
    QString CurPath;
    int16_t TransClipboard = 1;
    // The delay of the delayed captures in ms, as stored between runs; the
    // session's timer takes it when a delayed capture starts.
    int delayTime = 2000;
    Settings::Choices choices() const { return {EditerName, delayTime, TransClipboard}; }
    void applyChoices(const Settings::Choices& chosen);
    // The pointer option: the arrow in delayed captures; True is -1.
    int16_t MouseCapt = 0;
    // The desktop window's rectangle, read once at start-up.
    Rect DeskRect;
    // The converter Save As hands JPEG files to: the one beside Kavri.
    Module2::Converter converter;

    // Controls.
    QWidget* client = nullptr;
    QFrame* Line1 = nullptr;
    QFrame* Line2 = nullptr;
    QToolBar* Toolbar1 = nullptr;
    Runtime::PictureBox* Picture1 = nullptr;
    // Scrolls the view over a picture larger than the window.
    QScrollArea* Picture1Scroll = nullptr;
    Runtime::PictureBox* Picture2 = nullptr;
    Runtime::CommonDialog CommonDialog1;

    QMenu* mnuFile = nullptr;
    QAction* mnuOpen = nullptr;
    QAction* mnuSaveAs = nullptr;
    QAction* mnuSep4 = nullptr;
    QAction* mnuPrintSetup = nullptr;
    QAction* mnuPrint = nullptr;
    QAction* mnuSep6 = nullptr;
    QAction* mnuPbrush = nullptr;
    QAction* mnuSep1 = nullptr;
    QAction* mnuExit = nullptr;
    QMenu* mnuCapture = nullptr;
    QAction* mnuRectangle = nullptr;
    QAction* mnuWindow = nullptr;
    QAction* mnuDesktop = nullptr;
    QMenu* mnuTime = nullptr;
    QAction* mnuDelayActive = nullptr;
    QAction* mnuDelayDesktop = nullptr;
    QAction* mnuSep3 = nullptr;
    QAction* mnuClear = nullptr;
    QMenu* mnuOption = nullptr;
    QAction* mnuOptionMouseCapt = nullptr;
    QAction* mnuOptionSep1 = nullptr;
    QAction* mnuOptionSetup = nullptr;
    QMenu* mnuHelp = nullptr;
    QAction* mnuContents = nullptr;
    QAction* mnuSep = nullptr;
    QAction* mnuAbout = nullptr;

    // The recent files, and the menu array built from them: element 0 is
    // the separator above them, the others carry the entries' indexes.
    RecentFileList recentFiles;
    void showRecentFiles();
    std::map<int16_t, QAction*> mnuFileArray;
    QAction* loadFileArrayElement(int16_t index);
    void unloadFileArrayElement(int16_t index);

    // Toolbar buttons by their 1-based position, separators included.
    QAction* Buttons(int position) const { return buttons_.at(position - 1); }
    int buttonCount() const { return int(buttons_.size()); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void buildMenus();
    void buildToolbar();
    void restorePlacement();
    void startDelayedCapture(Capture::Target target);
    void endCapture(const Capture::Result& result);
    void waitUntil(const std::function<bool()>& condition, int timeoutMs);

    PlatformParts platform_;
    Capture::Session session_;
    std::vector<QAction*> buttons_;
    QRect placement_;  // outer frame in pixels, from the settings
    bool unloaded_ = false;
    qint64 shownPicture_ = 0;  // the main picture the view last showed
};

// The one main window of the program.
frmMain& MainForm();
bool MainFormExists();

// The command a toolbar key runs, matched exactly; none for "Mouse",
// which only turns the option over, or for an unknown key.
namespace Module2 {
using FormCommand = void (frmMain::*)();
FormCommand ToolbarCommand(const QString& key);
}  // namespace Module2
