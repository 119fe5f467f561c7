#include "frmDesktop.h"

#include "frmSize.h"

#include "platform/event_wait.h"
#include "runtime/device_pixels.h"
#include "runtime/events.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include <algorithm>
#include <utility>
#include <memory>

namespace {
std::unique_ptr<frmDesktop> instance;
}  // namespace

frmDesktop::frmDesktop()
{
    // Outside the window manager's care, so that it lies exactly over the
    // screen at (0, 0) and shows at once when mapped.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    Runtime::SetMousePointer(*this, Runtime::vbCrosshair);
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

void frmDesktop::Form_Load() { Dragging = 0; }

Capture::AreaChooser frmDesktop::chooserOn(const Parts& platform)
{
    return [platform](const QImage& frozen, Capture::Chosen chosen) {
        Get().choose(platform, frozen, std::move(chosen));
    };
}

void frmDesktop::choose(const Parts& platform, const QImage& frozen, Chosen chosen)
{
    windows_ = &platform.windows;
    waiting_ = &platform.waiting;
    chosen_ = std::move(chosen);
    surface_ = frozen;
    origin_ = QPoint(0, 0);
    Runtime::placeOnDevice(*this, QRect(QPoint(0, 0), frozen.size()));
    Runtime::SetMousePointer(*this, Runtime::vbCrosshair);
    if (!windows_->showOverScreen(*this))
        show();
    drawOnScreen();
    takeKeyboard();
}

// ---- the selection -----------------------------------------------------------

// Each event's own position, not the pointer's position now: events that
// arrive together (a loaded machine, a script) keep their places.
void frmDesktop::Form_MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int x, int y)
{
    Dragging = -1;
    StartPt = origin_ + QPoint(x, y);
    PrevPt = StartPt;
}

void frmDesktop::Form_MouseMove(Qt::MouseButtons, Qt::KeyboardModifiers, int x, int y)
{
    if (!Dragging)
        return;
    CurPt = origin_ + QPoint(x, y);
    frmSize& readout = frmSize::Get();
    readout.lblSize->setText(
        QString("%1 × %2").arg(std::abs(CurPt.x() - StartPt.x())).arg(std::abs(CurPt.y() - StartPt.y())));
    // Where the compositor alone places windows, the readout rides inside
    // the overlay, which covers the screen from its corner.
    if (!windows_->placesWindows() && readout.parentWidget() != this)
        readout.setParent(this, Qt::Widget);
    // Beside the pointer by as much as the desktop scales its windows.
    const QPoint beside = CurPt + (QPointF(10, 10) * readout.devicePixelRatioF()).toPoint();
    if (readout.parentWidget())
        readout.move(beside / devicePixelRatioF());
    else
        Runtime::moveOnDevice(readout, beside);
    readout.show();
    readout.raise();
    invertBand(PrevPt);
    PrevPt = CurPt;
    invertBand(CurPt);
}

void frmDesktop::Form_MouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int x, int y)
{
    if (!Dragging)
        return;
    Dragging = 0;
    CurPt = origin_ + QPoint(x, y);
    frmSize::Get().hide();
    invertBand(PrevPt);
    if (StartPt.x() > CurPt.x())
        std::swap(StartPt.rx(), CurPt.rx());
    if (StartPt.y() > CurPt.y())
        std::swap(StartPt.ry(), CurPt.ry());
    closeAndReport(Rect{StartPt.x(), StartPt.y(), CurPt.x(), CurPt.y()});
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
    // A pixel wider all round: Qt rounds the logical area to device pixels.
    const QRect band = QRect(QPoint(left, top), QPoint(right, bottom)).translated(-origin_);
    update(Runtime::toLogical(*this, band).adjusted(-1, -1, 1, 1));
}

void frmDesktop::closeAndReport(const std::optional<Rect>& chosen)
{
    Dragging = 0;
    frmSize& readout = frmSize::Get();
    readout.hide();
    // The readout outlives the overlay.
    if (readout.parentWidget() == this)
        readout.setParent(nullptr, frmSize::kWindowFlags);
    releaseKeyboard();
    // What the overlay showed is the picture: the frozen screen, with any
    // band a restarted selection left behind.
    const QImage shown = surface_;
    Chosen report = std::move(chosen_);
    Unload();
    if (report)
        report(chosen, shown);
}

// ---- showing it ----------------------------------------------------------------

void frmDesktop::drawOnScreen()
{
    // A window just mapped shows nothing until the server exposes it.
    processEventsUntil(
        [this] {
            waiting_->flush();
            return !isVisible() || windowHandle()->isExposed();
        },
        2000);
    // Where the window system put it, to the device pixel.
    if (isVisible())
        origin_ = windows_->windowRect(*this).topLeft();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (isVisible())
        repaint();
    waiting_->flush();
}

void frmDesktop::takeKeyboard()
{
    activateWindow();
    grabKeyboard();
    // Another client may still hold the keyboard for a moment.
    for (int tries = 0; tries < 50 && !windowHandle()->setKeyboardGrabEnabled(true); ++tries)
        waiting_->pause(10);
}

// ---- events --------------------------------------------------------------------

void frmDesktop::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // In device pixels, so that the frozen screen shows pixel for pixel
    // however Qt scales the window.
    const qreal factor = devicePixelRatioF();
    const QRect area =
        QRectF(QPointF(event->rect().topLeft()) * factor, QSizeF(event->rect().size()) * factor)
            .toAlignedRect();
    painter.setWorldTransform(QTransform::fromScale(1 / factor, 1 / factor));
    painter.fillRect(area, Qt::black);
    painter.drawImage(area.topLeft(), surface_, area.translated(origin_));
}

void frmDesktop::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = windows_->mouseEventPosition(*this, *event) - origin_;
    Form_MouseDown(event->button(), event->modifiers(), at.x(), at.y());
}

void frmDesktop::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = windows_->mouseEventPosition(*this, *event) - origin_;
    Form_MouseMove(event->buttons(), event->modifiers(), at.x(), at.y());
}

void frmDesktop::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint at = windows_->mouseEventPosition(*this, *event) - origin_;
    Form_MouseUp(event->button(), event->modifiers(), at.x(), at.y());
}

void frmDesktop::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && isVisible())
        closeAndReport(std::nullopt);
}
