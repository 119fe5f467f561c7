#include "frmDesktop.h"

#include "capture.h"
#include "frmSize.h"

#include "app/frmMain.h"
#include "app/settings.h"
#include "app/winsys.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QWindow>

#include <algorithm>
#include <utility>
#include <memory>

namespace {
std::unique_ptr<frmDesktop> instance;

// The delay timer of the whole run, with its design interval.
struct ProgramTimer : Runtime::DelayTimer {
    ProgramTimer()
    {
        setInterval(Settings::kDefaultDelay);
        onTimer = [] { frmDesktop::Get().Timer1_Timer(); };
    }
};

Runtime::DelayTimer& delayTimer()
{
    static ProgramTimer timer;
    return timer;
}

// The screen as read at start-up: the overlay covers exactly that.
QRect screenRect()
{
    const Rect& desk = MainForm().DeskRect;
    return QRect(desk.Left, desk.Top, desk.width(), desk.height());
}

// The standard arrow, row by row from its tip: B black, W white.
constexpr const char* kArrowRows[] = {
    "B",
    "BB",
    "BWB",
    "BWWB",
    "BWWWB",
    "BWWWWB",
    "BWWWWWB",
    "BWWWWWWB",
    "BWWWWWWWB",
    "BWWWWWWWWB",
    "BWWWWWBBBBB",
    "BWWBWWB",
    "BWB BWWB",
    "BB  BWWB",
    "B    BWWB",
    "     BWWB",
    "      BWWB",
    "      BWWB",
    "       BB",
};
}  // namespace

const QImage& frmDesktop::arrowPicture()
{
    static const QImage picture = [] {
        QImage image(32, 32, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        int y = kArrowHotSpot.y();
        for (const char* row : kArrowRows) {
            for (int x = 0; row[x]; ++x) {
                if (row[x] == 'B')
                    image.setPixel(kArrowHotSpot.x() + x, y, qRgb(0, 0, 0));
                else if (row[x] == 'W')
                    image.setPixel(kArrowHotSpot.x() + x, y, qRgb(255, 255, 255));
            }
            ++y;
        }
        return image;
    }();
    return picture;
}

frmDesktop::frmDesktop() : Timer1(delayTimer())
{
    // Outside the window manager's care, so that it lies exactly over the
    // screen at (0, 0) and shows at once when mapped.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    Runtime::SetMousePointer(*this, Runtime::vbCrosshair);
    surface_ = QImage(screenRect().size(), QImage::Format_RGB32);
    surface_.fill(Qt::black);

    imgArrow = new QLabel(this);
    imgArrow->setPixmap(QPixmap::fromImage(arrowPicture()));
    imgArrow->setGeometry(0, 0, 32, 32);
    imgArrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    imgArrow->hide();
}

frmDesktop& frmDesktop::Get()
{
    if (!instance) {
        instance.reset(new frmDesktop);
        instance->Form_Load();
    }
    return *instance;
}

bool frmDesktop::Loaded() { return instance != nullptr; }

void frmDesktop::Unload()
{
    if (!instance)
        return;
    instance->hide();
    // It may be unloading from inside one of its own event handlers.
    instance.release()->deleteLater();
}

void frmDesktop::Form_Load()
{
    setGeometry(screenRect());
    Dragging = 0;
}

// ---- the selection -----------------------------------------------------------

void frmDesktop::Form_MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int, int)
{
    Dragging = -1;
    StartPt = winsys().cursorPos();
    PrevPt = StartPt;
}

void frmDesktop::Form_MouseMove(Qt::MouseButtons, Qt::KeyboardModifiers, int x, int y)
{
    if (!Dragging)
        return;
    CurPt = winsys().cursorPos();
    frmSize& readout = frmSize::Get();
    readout.lblSize->setText(
        QString("%1 × %2").arg(std::abs(CurPt.x() - StartPt.x())).arg(std::abs(CurPt.y() - StartPt.y())));
    readout.move(mapToGlobal(QPoint(x + 10, y + 10)));
    readout.show();
    readout.raise();
    invertBand(PrevPt);
    PrevPt = CurPt;
    invertBand(CurPt);
}

void frmDesktop::Form_MouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int, int)
{
    if (!Dragging)
        return;
    Dragging = 0;
    CurPt = winsys().cursorPos();
    frmSize::Get().hide();
    invertBand(PrevPt);
    // The grab reads the screen: it must show the overlay without band or
    // readout first. Only paint events run, so no click sneaks in here.
    drawOnScreen();
    if (StartPt.x() > CurPt.x())
        std::swap(StartPt.rx(), CurPt.rx());
    if (StartPt.y() > CurPt.y())
        std::swap(StartPt.ry(), CurPt.ry());
    Module2::CaptureArea(winsys().desktopWindow(), Rect{StartPt.x(), StartPt.y(), CurPt.x(), CurPt.y()});
    closeOverlay();
    Module2::ShowMainWindow();
}

void frmDesktop::invertBand(QPoint corner)
{
    // A band of no extent is not drawn: right after the button goes down
    // nothing is drawn yet, and the first erase must find nothing to undo.
    if (corner == StartPt)
        return;
    const int left = std::min(StartPt.x(), corner.x()), right = std::max(StartPt.x(), corner.x());
    const int top = std::min(StartPt.y(), corner.y()), bottom = std::max(StartPt.y(), corner.y());
    // Each pixel of the outline is inverted exactly once.
    auto invert = [this](int x, int y) {
        if (x >= 0 && y >= 0 && x < surface_.width() && y < surface_.height())
            reinterpret_cast<QRgb*>(surface_.scanLine(y))[x] ^= 0x00ffffff;
    };
    for (int x = left; x <= right; ++x) {
        invert(x, top);
        if (bottom != top)
            invert(x, bottom);
    }
    for (int y = top + 1; y < bottom; ++y) {
        invert(left, y);
        if (right != left)
            invert(right, y);
    }
    update(QRect(QPoint(left, top), QPoint(right, bottom)));
}

void frmDesktop::abandonSelection()
{
    Dragging = 0;
    frmSize::Get().hide();
    closeOverlay();
    Module2::ShowMainWindow();
}

void frmDesktop::closeOverlay()
{
    releaseKeyboard();
    Unload();
}

// ---- showing it ----------------------------------------------------------------

void frmDesktop::copyScreen()
{
    const Rect& desk = MainForm().DeskRect;
    surface_ = winsys().readScreen({0, 0, desk.Right, desk.Bottom});
    if (surface_.isNull()) {
        surface_ = QImage(screenRect().size(), QImage::Format_RGB32);
        surface_.fill(Qt::black);
    }
    update();
}

void frmDesktop::drawOnScreen()
{
    // A window just mapped shows nothing until the server exposes it.
    QElapsedTimer waited;
    waited.start();
    while (isVisible() && !windowHandle()->isExposed() && waited.elapsed() < 2000) {
        winsys().sync();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        winsys().sleep(2);
    }
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (isVisible())
        repaint();
    winsys().sync();
}

void frmDesktop::takeKeyboard()
{
    activateWindow();
    grabKeyboard();
    // Another client may still hold the keyboard for a moment.
    for (int tries = 0; tries < 50 && !windowHandle()->setKeyboardGrabEnabled(true); ++tries)
        winsys().sleep(10);
}

// ---- events --------------------------------------------------------------------

void frmDesktop::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::black);
    painter.drawImage(event->rect(), surface_, event->rect());
}

void frmDesktop::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    Form_MouseDown(event->button(), event->modifiers(), at.x(), at.y());
}

void frmDesktop::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    Form_MouseMove(event->buttons(), event->modifiers(), at.x(), at.y());
}

void frmDesktop::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    Form_MouseUp(event->button(), event->modifiers(), at.x(), at.y());
}

void frmDesktop::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && isVisible())
        abandonSelection();
}

// ---- the delay timer -------------------------------------------------------------

void frmDesktop::Timer1_Timer()
{
    using namespace Module2;
    // Stopped first: the grab can let events run (its paint wait, a
    // failure message), and a repeating timer must not capture twice.
    Timer1.setEnabled(false);
    if (DelayMode == 2)
        CaptureWindow(winsys().desktopWindow());
    else if (DelayMode == 1)
        CaptureWindow(winsys().foregroundWindow());
    DelayPending = 0;
    ShowMainWindow();
}
