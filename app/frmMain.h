#pragma once
// The main window: menus, toolbar, the view Picture1 and the hidden main
// picture buffer Picture2. Handlers of each subsystem are declared here and
// defined in that subsystem's folder (capture/, files/).

#include "runtime.h"
#include "winsys.h"

#include <QMainWindow>
#include <QRect>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

class QAction;
class QFrame;
class QMenu;
class QToolBar;

class frmMain : public QMainWindow {
public:
    frmMain();
    ~frmMain() override;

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

    // Capture commands (capture/)
    void mnuRectangle_Click();
    void mnuWindow_Click();
    void mnuDesktop_Click();
    void mnuDelayActive_Click();
    void mnuDelayDesktop_Click();
    void mnuClear_Click();
    void mnuOptionMouseCapt_Click();
    void Toolbar1_ButtonClick(const QString& key);

    // Files and outside programs (files/)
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
    // The desktop window's rectangle, read once at start-up.
    Rect DeskRect;

    // Controls.
    QWidget* client = nullptr;
    QFrame* Line1 = nullptr;
    QFrame* Line2 = nullptr;
    QToolBar* Toolbar1 = nullptr;
    Runtime::PictureBox* Picture1 = nullptr;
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

    // The recent-files menu array: element 0 is the separator above them.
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
    void waitUntil(const std::function<bool()>& condition, int timeoutMs);

    std::vector<QAction*> buttons_;
    QRect placement_;  // outer frame in pixels, from the settings
    bool unloaded_ = false;
};

// The one main window of the program.
frmMain& MainForm();
bool MainFormExists();

// Twips, the unit of stored window placement and form layouts: 15 to a
// pixel at 96 dpi.
constexpr int kTwipsPerPixel = 15;
inline QRect twipsToPixels(int left, int top, int width, int height)
{
    return QRect(left / kTwipsPerPixel, top / kTwipsPerPixel, width / kTwipsPerPixel,
                 height / kTwipsPerPixel);
}
