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
#include <cmath>
#include <utility>
#include <memory>

namespace {
std::unique_ptr<frmDesktop> instance;

// Frameless, outside the window manager's care, tracking the mouse with the
// cross-hair: the overlay and each of its panes.
void makeOverlayWindow(QWidget& window)
{
    window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    window.setAttribute(Qt::WA_OpaquePaintEvent);
    window.setAttribute(Qt::WA_NoSystemBackground);
    window.setMouseTracking(true);
    Runtime::SetMousePointer(window, Runtime::vbCrosshair);
}
}  // namespace

// The overlay's window on a further output: it shows and forwards.
class frmDesktop::Pane final : public QWidget {
public:
    explicit Pane(frmDesktop& overlay) : overlay_(overlay) { makeOverlayWindow(*this); }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        if (const Part* part = overlay_.partOf(*this))
            overlay_.paintPart(*this, part->picture, event->rect());
    }
    void mousePressEvent(QMouseEvent* event) override { overlay_.mouseOn(*this, *event); }
    void mouseMoveEvent(QMouseEvent* event) override { overlay_.mouseOn(*this, *event); }
    void mouseReleaseEvent(QMouseEvent* event) override { overlay_.mouseOn(*this, *event); }
    void keyPressEvent(QKeyEvent* event) override { overlay_.keyPressEvent(event); }

private:
    frmDesktop& overlay_;
};

frmDesktop::frmDesktop()
{
    // Outside the window manager's care, so that it lies exactly over the
    // screen at (0, 0) and shows at once when mapped.
    makeOverlayWindow(*this);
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
    for (const auto& pane : instance->panes_)
        pane->hide();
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
    Runtime::SetMousePointer(*this, Runtime::vbCrosshair);
    if (windows_->placesWindows()) {
        Runtime::placeOnDevice(*this, QRect(QPoint(0, 0), frozen.size()));
        if (!windows_->showOverScreen(*this))
            show();
    } else {
        showOnEachOutput(frozen.size());
    }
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
    if (!windows_->placesWindows() && parts_.empty() && readout.parentWidget() != this)
        readout.setParent(this, Qt::Widget);
    // Beside the pointer by as much as the desktop scales its windows.
    const QPoint beside = CurPt + (QPointF(10, 10) * readout.devicePixelRatioF()).toPoint();
    if (!parts_.empty())
        placeReadout(beside);
    else if (readout.parentWidget())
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
    const QRect band = QRect(QPoint(left, top), QPoint(right, bottom));
    if (parts_.empty())
        update(Runtime::toLogical(*this, band.translated(-origin_)).adjusted(-1, -1, 1, 1));
    for (const Part& part : parts_)
        if (const QRect shown = band & part.picture; !shown.isEmpty())
            part.window->update(shownIn(part, shown).adjusted(-1, -1, 1, 1));
}

// ---- one window on each output ---------------------------------------------------

void frmDesktop::showOnEachOutput(const QSize& picture)
{
    parts_.clear();
    panes_.clear();
    for (const WindowSystem::ScreenPart& screen : windows_->screenParts(picture)) {
        QWidget* window = this;
        if (!parts_.empty())
            window = panes_.emplace_back(std::make_unique<Pane>(*this)).get();
        // Qt puts a window on the screen its geometry lies on, and asks the
        // compositor for that screen's output.
        if (screen.screen) {
            window->setScreen(screen.screen);
            window->setGeometry(screen.screen->geometry());
        }
        parts_.push_back(Part{window, screen.device});
    }
    for (const Part& part : parts_)
        if (!windows_->showOverScreen(*part.window))
            part.window->show();
}

QPoint frmDesktop::pictureAt(const Part& part, const QMouseEvent& event)
{
    const QWidget& window = *part.window;
    const QPointF at = event.position();
    const qreal across = qreal(part.picture.width()) / std::max(window.width(), 1);
    const qreal down = qreal(part.picture.height()) / std::max(window.height(), 1);
    return part.picture.topLeft() + QPoint(int(std::floor(at.x() * across)), int(std::floor(at.y() * down)));
}

const frmDesktop::Part* frmDesktop::partAt(QPoint picture) const
{
    for (const Part& part : parts_)
        if (part.picture.contains(picture))
            return &part;
    return nullptr;
}

const frmDesktop::Part* frmDesktop::partOf(const QWidget& window) const
{
    for (const Part& part : parts_)
        if (part.window == &window)
            return &part;
    return nullptr;
}

QRect frmDesktop::shownIn(const Part& part, const QRect& picture)
{
    const QWidget& window = *part.window;
    const qreal across = qreal(std::max(window.width(), 1)) / std::max(part.picture.width(), 1);
    const qreal down = qreal(std::max(window.height(), 1)) / std::max(part.picture.height(), 1);
    const QRect r = picture.translated(-part.picture.topLeft());
    return QRectF(r.x() * across, r.y() * down, r.width() * across, r.height() * down).toAlignedRect();
}

void frmDesktop::paintPart(QWidget& window, const QRect& picture, const QRect& logical)
{
    QPainter painter(&window);
    // In the picture's device pixels, so that it shows pixel for pixel where
    // the output's scale is Qt's.
    const qreal across = qreal(picture.width()) / std::max(window.width(), 1);
    const qreal down = qreal(picture.height()) / std::max(window.height(), 1);
    const QRect area =
        QRectF(logical.x() * across, logical.y() * down, logical.width() * across, logical.height() * down)
            .toAlignedRect();
    painter.setWorldTransform(QTransform::fromScale(1 / across, 1 / down));
    painter.fillRect(area, Qt::black);
    painter.drawImage(area.topLeft(), surface_, area.translated(picture.topLeft()));
}

// The readout goes inside the window of the output the pointer is on.
void frmDesktop::placeReadout(QPoint beside)
{
    const Part* part = partAt(CurPt);
    if (!part)
        part = partAt(StartPt);
    if (!part)
        part = &parts_.front();
    frmSize& readout = frmSize::Get();
    if (readout.parentWidget() != part->window)
        readout.setParent(part->window, Qt::Widget);
    readout.move(shownIn(*part, QRect(beside, QSize(1, 1))).topLeft());
}

void frmDesktop::mouseOn(QWidget& window, const QMouseEvent& event)
{
    const Part* part = partOf(window);
    const QPoint at = part ? pictureAt(*part, event) : windows_->mouseEventPosition(window, event) - origin_;
    switch (event.type()) {
    case QEvent::MouseButtonPress: Form_MouseDown(event.button(), event.modifiers(), at.x(), at.y()); break;
    case QEvent::MouseMove: Form_MouseMove(event.buttons(), event.modifiers(), at.x(), at.y()); break;
    case QEvent::MouseButtonRelease: Form_MouseUp(event.button(), event.modifiers(), at.x(), at.y()); break;
    default: break;
    }
}

void frmDesktop::closeAndReport(const std::optional<Rect>& chosen)
{
    Dragging = 0;
    frmSize& readout = frmSize::Get();
    readout.hide();
    // The readout outlives the overlay.
    if (readout.parentWidget())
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
    if (isVisible() && parts_.empty())
        origin_ = windows_->windowRect(*this).topLeft();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (isVisible())
        repaint();
    for (const auto& pane : panes_)
        if (pane->isVisible())
            pane->repaint();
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
    if (const Part* part = partOf(*this)) {
        paintPart(*this, part->picture, event->rect());
        return;
    }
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

void frmDesktop::mousePressEvent(QMouseEvent* event) { mouseOn(*this, *event); }
void frmDesktop::mouseMoveEvent(QMouseEvent* event) { mouseOn(*this, *event); }
void frmDesktop::mouseReleaseEvent(QMouseEvent* event) { mouseOn(*this, *event); }

void frmDesktop::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && isVisible())
        closeAndReport(std::nullopt);
}
