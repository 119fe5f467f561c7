#include "frmMain.h"

#include "accessible.h"
#include "images.h"
#include "settings.h"

#include "file_commands.h"
#include "frmAbout.h"

#include "capture/frmDesktop.h"
#include "capture/frmSize.h"
#include "capture/session.h"
#include "files/converter.h"
#include "runtime/events.h"
#include "runtime/modal.h"
#include "runtime/program.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFrame>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QToolBar>
#include <QToolButton>

#include <cmath>

namespace {
frmMain* theMainForm = nullptr;

constexpr int kViewTop = 32;
constexpr QColor kGrey(0x80, 0x80, 0x80);

// The view's scroll area: the arrow keys, PgUp/PgDn and the wheel scroll as
// everywhere, Home and End go to the picture's top-left and bottom-right
// corners, Shift turns the wheel sideways.
class ViewScroll : public QScrollArea {
public:
    explicit ViewScroll(QWidget* parent) : QScrollArea(parent)
    {
        setFrameShape(QFrame::NoFrame);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (plain && (event->key() == Qt::Key_Home || event->key() == Qt::Key_End)) {
            for (QScrollBar* bar : {horizontalScrollBar(), verticalScrollBar()})
                bar->setValue(event->key() == Qt::Key_Home ? bar->minimum() : bar->maximum());
            return;
        }
        QScrollArea::keyPressEvent(event);
    }

    void wheelEvent(QWheelEvent* event) override
    {
        if (!(event->modifiers() & Qt::ShiftModifier)) {
            QScrollArea::wheelEvent(event);
            return;
        }
        const QPoint delta = event->angleDelta();
        QScrollBar* bar = horizontalScrollBar();
        const int eighths = delta.y() != 0 ? delta.y() : delta.x();
        bar->setValue(bar->value() - eighths * QApplication::wheelScrollLines() * bar->singleStep() / 120);
        event->accept();
    }
};
}  // namespace

frmMain& MainForm() { return *theMainForm; }
bool MainFormExists() { return theMainForm != nullptr; }

frmMain::frmMain(const PlatformParts& platform)
    : platform_(platform), session_(platform, frmDesktop::chooserOn({platform.windows, platform.waiting}))
{
    theMainForm = this;
    Module2::SetCaptureReceiver(this);
    Accessible::describeMenuItems();
    converter = converterBesideKavri();
    setWindowTitle("Kavri");
    setAccessibleDescription(frmAbout::productTitle());
    setWindowIcon(Images::programIcon());

    client = new QWidget(this);
    setCentralWidget(client);

    Line1 = new QFrame(client);
    Line1->setAutoFillBackground(true);
    Line1->setPalette(QPalette(kGrey));
    Line2 = new QFrame(client);
    Line2->setAutoFillBackground(true);
    Line2->setPalette(QPalette(Qt::white));

    Picture1Scroll = new ViewScroll(client);
    Picture1Scroll->move(0, kViewTop);
    Picture1 = new Runtime::PictureBox(nullptr, kGrey, Runtime::PictureBox::View);
    Picture1Scroll->setWidget(Picture1);
    Picture1Scroll->setAccessibleName("ｽｸﾘｰﾝｷｬﾌﾟﾁｬ");
    Picture1Scroll->setFocus();
    Picture2 = new Runtime::PictureBox(client);
    Picture2->hide();
    describeView();

    buildMenus();
    buildToolbar();
}

frmMain::~frmMain()
{
    if (theMainForm == this) {
        theMainForm = nullptr;
        Module2::SetCaptureReceiver(nullptr);
    }
}

// ---- menus -----------------------------------------------------------------

void frmMain::buildMenus()
{
    auto item = [this](QMenu* menu, const QString& caption, void (frmMain::*handler)(),
                    QKeySequence shortcut = {}) {
        QAction* a = menu->addAction(caption);
        a->setShortcut(shortcut);
        a->setShortcutContext(Qt::WindowShortcut);
        if (handler)
            connect(a, &QAction::triggered, this, handler);
        return a;
    };

    mnuFile = menuBar()->addMenu("ﾌｧｲﾙ(&F)");
    mnuOpen = item(mnuFile, "開く(&O)...", &frmMain::mnuOpen_Click, QKeySequence("Ctrl+O"));
    mnuSaveAs = item(mnuFile, "名前を付けて保存(&A)...", &frmMain::mnuSaveAs_Click, QKeySequence("Ctrl+A"));
    mnuSep4 = mnuFile->addSeparator();
    mnuPrintSetup = item(mnuFile, "ﾌﾟﾘﾝﾀの設定 (&U)...", &frmMain::mnuPrintSetup_Click);
    mnuPrint = item(mnuFile, "印刷 (&P)", &frmMain::mnuPrint_Click);
    mnuSep6 = mnuFile->addSeparator();
    mnuPbrush = item(mnuFile, "ﾍﾟｲﾝﾄｿﾌﾄの起動(&P)...", &frmMain::mnuPbrush_Click);
    mnuSep1 = mnuFile->addSeparator();
    mnuExit = item(mnuFile, "終了(&X)", &frmMain::mnuExit_Click);
    QAction* separator0 = new QAction(mnuFile);
    separator0->setSeparator(true);
    // No caption: the menu would draw it beside the line.
    separator0->setVisible(false);
    mnuFile->insertAction(mnuSep1, separator0);
    mnuFileArray[0] = separator0;

    mnuCapture = menuBar()->addMenu("ｷｬﾌﾟﾁｬ(&C)");
    mnuRectangle = item(mnuCapture, "矩形(&R)", &frmMain::mnuRectangle_Click, QKeySequence("Ctrl+R"));
    mnuWindow = item(mnuCapture, "ｱｸﾃｨﾌﾞｳｨﾝﾄﾞｳ(&W)", &frmMain::mnuWindow_Click, QKeySequence("Ctrl+W"));
    mnuDesktop = item(mnuCapture, "ﾃﾞｽｸﾄｯﾌﾟ(&D)", &frmMain::mnuDesktop_Click, QKeySequence("Ctrl+T"));
    mnuTime = mnuCapture->addMenu("ﾃﾞｨﾚｲｷｬﾌﾟﾁｬ(&T)");
    mnuDelayActive =
        item(mnuTime, "ｱｸﾃｨﾌﾞｳｨﾝﾄﾞｳ(&A)", &frmMain::mnuDelayActive_Click, QKeySequence("Ctrl+V"));
    mnuDelayDesktop = item(mnuTime, "ﾃﾞｽｸﾄｯﾌﾟ(&D)", &frmMain::mnuDelayDesktop_Click, QKeySequence("Ctrl+D"));
    mnuSep3 = mnuCapture->addSeparator();
    mnuClear = item(mnuCapture, "ｸﾘｱ(&C)", &frmMain::mnuClear_Click, QKeySequence(Qt::Key_Delete));

    mnuOption = menuBar()->addMenu("ｵﾌﾟｼｮﾝ(&O)");
    connect(mnuOption, &QMenu::aboutToShow, this, &frmMain::mnuOption_Click);
    mnuOptionMouseCapt = item(mnuOption, "ﾏｳｽ画像ｷｬﾌﾟﾁｬ(&M)", nullptr);
    mnuOptionMouseCapt->setCheckable(true);
    // The check mark is set only when the menu opens: undo Qt's own toggle.
    connect(mnuOptionMouseCapt, &QAction::triggered, this,
        [this](bool checked) { mnuOptionMouseCapt->setChecked(!checked); });
    connect(mnuOptionMouseCapt, &QAction::triggered, this, &frmMain::mnuOptionMouseCapt_Click);
    mnuOptionSep1 = mnuOption->addSeparator();
    mnuOptionSetup = item(mnuOption, "設定(&S)...", &frmMain::mnuOptionSetup_Click);

    mnuHelp = menuBar()->addMenu("ﾍﾙﾌﾟ(&H)");
    mnuContents = item(mnuHelp, "目次(&C)", &frmMain::mnuContents_Click, QKeySequence(Qt::Key_F1));
    mnuSep = mnuHelp->addSeparator();
    mnuAbout = item(mnuHelp, "ﾊﾞｰｼﾞｮﾝ情報(&A)...", &frmMain::mnuAbout_Click);
}

void frmMain::applyChoices(const Settings::Choices& chosen)
{
    EditerName = chosen.editerName;
    delayTime = chosen.delayTime;
    TransClipboard = chosen.transClipboard;
}

// The menu follows the list: an item per entry, under the entry's index,
// in index order between the separator and mnuSep1.
void frmMain::showRecentFiles()
{
    mnuFileArray.at(0)->setVisible(recentFiles.separatorShown());
    for (auto it = mnuFileArray.begin(); it != mnuFileArray.end();) {
        const int16_t index = (it++)->first;
        if (index > 0 && !recentFiles.entries().count(index))
            unloadFileArrayElement(index);
    }
    for (const auto& [index, path] : recentFiles.entries()) {
        if (mnuFileArray.count(index))
            continue;
        QAction* entry = loadFileArrayElement(index);
        entry->setText(path);
        entry->setVisible(true);
    }
}

QAction* frmMain::loadFileArrayElement(int16_t index)
{
    // A new element shows after the highest one loaded so far.
    QAction* before = mnuSep1;
    auto next = mnuFileArray.upper_bound(index);
    if (next != mnuFileArray.end())
        before = next->second;
    QAction* a = new QAction(mnuFile);
    mnuFile->insertAction(before, a);
    connect(a, &QAction::triggered, this, [this, index] { mnuFileArray_Click(index); });
    mnuFileArray[index] = a;
    return a;
}

void frmMain::unloadFileArrayElement(int16_t index)
{
    auto it = mnuFileArray.find(index);
    if (it == mnuFileArray.end() || index == 0)
        return;
    mnuFile->removeAction(it->second);
    delete it->second;
    mnuFileArray.erase(it);
}

void frmMain::mnuOption_Click() { mnuOptionMouseCapt->setChecked(MouseCapt != 0); }

// ---- toolbar ---------------------------------------------------------------

void frmMain::buildToolbar()
{
    Toolbar1 = new QToolBar(client);
    Toolbar1->setMovable(false);
    Toolbar1->setFloatable(false);
    Toolbar1->setIconSize(QSize(16, 16));
    Toolbar1->setToolButtonStyle(Qt::ToolButtonIconOnly);
    Toolbar1->setGeometry(-1, 4, 309, 26);

    // The buttons show only pictures: a screen reader names each by its
    // tooltip and describes it by the menu command it shares, which is how
    // the keyboard reaches it.
    struct ButtonDef {
        const char* key;
        const char* tooltip;
        int image;  // 0 for a separator
        bool check;
        QAction* frmMain::*menuItem;
    };
    static const ButtonDef defs[] = {
        {"", "", 0, false, nullptr},
        {"Open", "開く", 1, false, &frmMain::mnuOpen},
        {"Save", "保存", 2, false, &frmMain::mnuSaveAs},
        {"Print", "印刷", 3, false, &frmMain::mnuPrint},
        {"", "", 0, false, nullptr},
        {"Rect", "矩形", 4, false, &frmMain::mnuRectangle},
        {"Window", "ｱｸﾃｨﾌﾞｳｨﾝﾄﾞｳ", 5, false, &frmMain::mnuWindow},
        {"DeskTop", "ﾃﾞｽｸﾄｯﾌﾟ", 6, false, &frmMain::mnuDesktop},
        {"Delay", "ｱｸﾃｨﾌﾞｳｨﾝﾄﾞｳのﾃﾞｨﾚｲｷｬﾌﾟﾁｬ", 7, false, &frmMain::mnuDelayActive},
        {"", "", 0, false, nullptr},
        {"Pbrush", "画像編集ｿﾌﾄの起動", 8, false, &frmMain::mnuPbrush},
        {"", "", 0, false, nullptr},
        {"Mouse", "ﾏｳｽ画像ｷｬﾌﾟﾁｬ", 9, true, &frmMain::mnuOptionMouseCapt},
    };
    for (const ButtonDef& d : defs) {
        if (d.image == 0) {
            buttons_.push_back(Toolbar1->addSeparator());
            continue;
        }
        QAction* a = Toolbar1->addAction(Images::toolbarIcon(d.image), QString());
        a->setData(QString::fromUtf8(d.key));
        a->setToolTip(QString::fromUtf8(d.tooltip));
        a->setCheckable(d.check);
        if (auto* button = qobject_cast<QToolButton*>(Toolbar1->widgetForAction(a))) {
            button->setFixedSize(24, 22);
            button->setAccessibleName(a->toolTip());
            button->setAccessibleDescription(Accessible::commandPath(this->*d.menuItem));
        }
        const QString key = QString::fromUtf8(d.key);
        connect(a, &QAction::triggered, this, [this, key] { Toolbar1_ButtonClick(key); });
        buttons_.push_back(a);
    }
}

// ---- lifecycle -------------------------------------------------------------

void frmMain::Form_Load()
{
    const QSize screen = platform_.screen.screenSize();
    DeskRect = Rect{0, 0, screen.width(), screen.height()};
    Picture2->setOuterSize(DeskRect.Right, DeskRect.Bottom);

    // The file dialogs start where a user keeps pictures, until a folder is
    // stored: never the program's folder, where nothing of theirs is.
    const Settings::Stored s = Settings::read(Runtime::PicturesFolder());
    placement_ = twipsToPixels(s.left, s.top, s.width, s.height);
    restorePlacement();
    delayTime = s.delayTime;
    EditerName = s.editerName;
    CurPath = s.initDir;
    TransClipboard = s.transClipboard;
    for (const QString& path : s.recentFiles)
        Module2::AddRecentFile(path);
    frmSize::Get();
}

// A stored size the screen cannot hold, or too small to show the menu bar,
// takes the default size; a window saved on a larger screen comes back
// where its title bar shows.
void frmMain::restorePlacement()
{
    // Windows are placed in Qt's logical pixels, not the screen's device ones.
    const QRect screen = QGuiApplication::primaryScreen()->virtualGeometry();
    constexpr int kTitleBar = 24;
    QRect r = placement_;
    if (!screen.isEmpty()) {
        const QSize least(menuBar()->sizeHint().width(), kTitleBar + menuBar()->sizeHint().height());
        const QSize standard = twipsToPixels(0, 0, Settings::kDefaultWidth, Settings::kDefaultHeight)
                                   .size()
                                   .boundedTo(screen.size());
        if (r.width() < least.width() || r.width() > screen.width())
            r.setWidth(standard.width());
        if (r.height() < least.height() || r.height() > screen.height())
            r.setHeight(standard.height());
    }
    const QRect titleBar(r.left(), r.top(), r.width(), kTitleBar);
    const QRect seen = titleBar & screen;
    const bool titleShows = seen.height() == kTitleBar && seen.width() >= std::min(r.width(), 64);
    if (!titleShows && !screen.isEmpty()) {
        r.moveLeft(std::clamp(r.left(), 0, screen.width() - r.width()));
        r.moveTop(std::clamp(r.top(), 0, screen.height() - r.height()));
    }
    placement_ = r;
    move(r.topLeft());
    resize(r.size());
}

void frmMain::showPlaced()
{
    show();
    // The frame's size is known only once the window manager has framed
    // the window; then the outer size can be set exactly.
    waitUntil([this] { return frameGeometry().size() != size(); }, 1000);
    const QSize frame = frameGeometry().size() - size();
    resize(placement_.size() - frame);
    move(placement_.topLeft());
    waitUntil([this] { return frameGeometry() == placement_; }, 500);
}

// Lets events run until the condition holds or the time is up.
void frmMain::waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        Runtime::DoEvents();
        if (condition() || waited.elapsed() >= timeoutMs)
            return;
        QThread::msleep(2);
    }
}

void frmMain::Form_Activate() { Form_Resize(); }

void frmMain::Form_Resize()
{
    const int w = client->width();
    const int h = client->height();
    Line1->setGeometry(-16, 0, w + 16, 1);
    Line2->setGeometry(-12, 1, w + 12, 1);
    // The view fills the client area below the toolbar and is at least as
    // large as the main picture, which it shows at 1:1 in device pixels: the
    // scroll area brings the rest into sight. Its scrollbars follow only
    // later, so the room they leave is worked out here, one bar making room
    // for the other.
    Picture1Scroll->setGeometry(0, kViewTop, w, std::max(h - kViewTop, 0));
    const int border = 2 * Runtime::PictureBox::kBorder;
    const qreal scale = Picture1->devicePixelRatioF();
    const QSize picture(int(std::ceil((Picture2->outerWidth() - border) / scale)) + border,
        int(std::ceil((Picture2->outerHeight() - border) / scale)) + border);
    const QSize full = Picture1Scroll->maximumViewportSize();
    const int acrossHeight = Picture1Scroll->horizontalScrollBar()->sizeHint().height();
    const int downWidth = Picture1Scroll->verticalScrollBar()->sizeHint().width();
    bool across = picture.width() > full.width();
    const bool down =
        picture.height() > full.height() || (across && picture.height() > full.height() - acrossHeight);
    across = across || (down && picture.width() > full.width() - downWidth);
    Picture1->setOuterSize(std::max(picture.width(), full.width() - (down ? downWidth : 0)),
        std::max(picture.height(), full.height() - (across ? acrossHeight : 0)));
    // A main picture not made yet shows only its background, as the view does.
    if (!Picture2->hasSurface()) {
        Picture1->Cls();
    } else if (Picture1->surfaceSize() == Picture2->Image().size()) {
        Picture1->shareSurface(Picture2->Image());
    } else {
        Picture1->Cls();
        QPainter painter(&Picture1->surface());
        painter.drawImage(QPoint(0, 0), Picture2->Image());
    }
    Picture1->update();
    // A new main picture is shown from its top-left corner.
    const qint64 shown = Picture2->hasSurface() ? Picture2->Image().cacheKey() : 0;
    if (shown != shownPicture_) {
        shownPicture_ = shown;
        describeView();
        Picture1Scroll->horizontalScrollBar()->setValue(0);
        Picture1Scroll->verticalScrollBar()->setValue(0);
    }
}

// A screen reader hears the main picture's size, as the readout shows a
// rectangle's: "0 × 0" while there is none.
void frmMain::describeView()
{
    const bool shown = Picture2->hasSurface();
    const int border = 2 * Runtime::PictureBox::kBorder;
    const int width = shown ? Picture2->outerWidth() - border : 0;
    const int height = shown ? Picture2->outerHeight() - border : 0;
    Picture1Scroll->setAccessibleDescription(QString("%1 × %2").arg(width).arg(height));
}

void frmMain::Form_Unload()
{
    if (unloaded_)
        return;
    unloaded_ = true;
    Settings::Stored s;
    if (!(windowState() & (Qt::WindowMinimized | Qt::WindowMaximized))) {
        const QRect frame = frameGeometry();
        s.top = frame.top() * kTwipsPerPixel;
        s.left = frame.left() * kTwipsPerPixel;
        s.width = frame.width() * kTwipsPerPixel;
        s.height = frame.height() * kTwipsPerPixel;
    }
    s.delayTime = delayTime;
    s.editerName = EditerName;
    s.initDir = CurPath;
    s.transClipboard = TransClipboard;
    s.recentFiles = recentFiles.paths();
    // Said once, here: the changes of this run are all that is lost.
    if (const Runtime::Status saved = Settings::write(s); saved.failed())
        Runtime::MsgBox(saved.failure().message, Runtime::vbExclamation, "Error");
    Module2::WaitForConverters();
    // The program ends here: other windows go without their own handlers
    // and a delayed capture still counting down is dropped.
    session_.Timer1.setEnabled(false);
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window != this)
            window->hide();
    QCoreApplication::exit(0);
}

void frmMain::mnuExit_Click() { close(); }

void frmMain::closeEvent(QCloseEvent* event)
{
    Form_Unload();
    event->accept();
}

void frmMain::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    Form_Resize();
}

bool frmMain::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate)
        Form_Activate();
    return QMainWindow::event(event);
}
