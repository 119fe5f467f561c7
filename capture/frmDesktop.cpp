#include "frmDesktop.h"

#include "frmSize.h"
#include "loupe.h"

#include "platform/event_wait.h"
#include "runtime/device_pixels.h"
#include "runtime/last_region.h"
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

// What a screen reader calls the overlay; its description follows the
// cross-hair and the rectangle.
const QString kAccessibleName = QStringLiteral("画面の範囲の選択");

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
            overlay_.paintPart(*part, event->rect());
    }
    void mousePressEvent(QMouseEvent* event) override { overlay_.mouseOn(*this, *event); }
    void mouseMoveEvent(QMouseEvent* event) override { overlay_.mouseOn(*this, *event); }
    void mouseReleaseEvent(QMouseEvent* event) override { overlay_.mouseOn(*this, *event); }
    void keyPressEvent(QKeyEvent* event) override { overlay_.keyPressEvent(event); }
    void keyReleaseEvent(QKeyEvent* event) override { overlay_.keyReleaseEvent(event); }
    void enterEvent(QEnterEvent* event) override { overlay_.pointerEntered(*this, event->position()); }

private:
    frmDesktop& overlay_;
};

frmDesktop::frmDesktop()
{
    // Outside the window manager's care, so that it lies exactly over the
    // screen at (0, 0) and shows at once when mapped.
    makeOverlayWindow(*this);
    setAccessibleName(kAccessibleName);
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
    return [platform](const QImage& frozen, const QList<QRect>& windows, Capture::Chosen chosen) {
        Get().choose(platform, frozen, std::move(chosen), windows);
    };
}

void frmDesktop::choose(
    const Parts& platform, const QImage& frozen, Chosen chosen, const QList<QRect>& windows)
{
    pickable_ = windows;
    hovered_.reset();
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
    // The keys start where the pointer is, where the window system tells.
    crossHair_ =
        windows_->pointerKnown() ? windows_->pointerPos() : QRect(QPoint(0, 0), frozen.size()).center();
    hoverAt(crossHair_);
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
    tellScreenReader();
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

QSizeF frmDesktop::Part::scale() const
{
    // Neither side of no extent: the measure is divided by as well.
    return QSizeF(qreal(std::max(picture.width(), 1)) / std::max(window->width(), 1),
        qreal(std::max(picture.height(), 1)) / std::max(window->height(), 1));
}

QPoint frmDesktop::pictureAt(const Part& part, QPointF at)
{
    const QSizeF s = part.scale();
    return part.picture.topLeft() +
        QPoint(int(std::floor(at.x() * s.width())), int(std::floor(at.y() * s.height())));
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
    const QSizeF s = part.scale();
    const QRect r = picture.translated(-part.picture.topLeft());
    return QRectF(r.x() / s.width(), r.y() / s.height(), r.width() / s.width(), r.height() / s.height())
        .toAlignedRect();
}

void frmDesktop::paintPart(const Part& part, const QRect& logical)
{
    QPainter painter(part.window);
    // In the picture's device pixels, so that it shows pixel for pixel where
    // the output's scale is Qt's.
    const QSizeF s = part.scale();
    const QRect area = QRectF(logical.x() * s.width(), logical.y() * s.height(), logical.width() * s.width(),
        logical.height() * s.height())
                           .toAlignedRect();
    painter.setWorldTransform(QTransform::fromScale(1 / s.width(), 1 / s.height()));
    painter.fillRect(area, Qt::black);
    painter.drawImage(area.topLeft(), surface_, area.translated(part.picture.topLeft()));
    outlineHovered(painter, part.picture.topLeft());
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
    const QPoint at = part ? pictureAt(*part, event.position())
                           : windows_->mouseEventPosition(window.windowHandle(), event) - origin_;
    // The mouse moves the cross-hair the keys move; a move to where the
    // keys put it (the pointer moved after them) leaves the magnifier.
    if (origin_ + at != crossHair_) {
        crossHair_ = origin_ + at;
        movedByKeys_ = false;
        updateLoupe();
    }
    if (!pickable_.isEmpty()) {
        hoverAt(crossHair_);
        if (event.type() == QEvent::MouseButtonRelease)
            pickHovered();
        return;
    }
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
    if (loupe_)
        loupe_->hide();
    // What the overlay showed is the picture: the frozen screen, with any
    // band a restarted selection left behind.
    const QImage shown = surface_;
    // Kept for a later run to take again; a rectangle not kept is no loss
    // of the capture, so a failure here is passed over.
    if (chosen && pickable_.isEmpty())
        (void)Runtime::rememberLastRegion(
            QRect(chosen->Left, chosen->Top, chosen->Right - chosen->Left, chosen->Bottom - chosen->Top));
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
        origin_ = windows_->windowRect(windowHandle()).topLeft();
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
    // A Wayland client grabs nothing: the compositor gives the keyboard to
    // the window it activates, and a pause here would hold back the keys.
    if (!windows_->placesWindows())
        return;
    // Another client may still hold the keyboard for a moment.
    for (int tries = 0; tries < 50 && !windowHandle()->setKeyboardGrabEnabled(true); ++tries)
        waiting_->pause(10);
}

// ---- events --------------------------------------------------------------------

void frmDesktop::paintEvent(QPaintEvent* event)
{
    if (const Part* part = partOf(*this)) {
        paintPart(*part, event->rect());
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
    outlineHovered(painter, origin_);
}

void frmDesktop::enterEvent(QEnterEvent* event) { pointerEntered(*this, event->position()); }

void frmDesktop::pointerEntered(QWidget& window, QPointF position)
{
    // Where windows are placed, the pointer's place is known already.
    const Part* part = partOf(window);
    if (!part || Dragging)
        return;
    crossHair_ = pictureAt(*part, position);
    hoverAt(crossHair_);
}

void frmDesktop::mousePressEvent(QMouseEvent* event) { mouseOn(*this, *event); }
void frmDesktop::mouseMoveEvent(QMouseEvent* event) { mouseOn(*this, *event); }
void frmDesktop::mouseReleaseEvent(QMouseEvent* event) { mouseOn(*this, *event); }

void frmDesktop::keyPressEvent(QKeyEvent* event)
{
    if (!isVisible())
        return;
    const Qt::KeyboardModifiers shift = event->modifiers();
    switch (event->key()) {
    case Qt::Key_Escape: closeAndReport(std::nullopt); break;
    case Qt::Key_Left: moveCrossHair(QPoint(-1, 0), shift); break;
    case Qt::Key_Right: moveCrossHair(QPoint(1, 0), shift); break;
    case Qt::Key_Up: moveCrossHair(QPoint(0, -1), shift); break;
    case Qt::Key_Down: moveCrossHair(QPoint(0, 1), shift); break;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter: pressOrReleaseByKey(shift); break;
    case Qt::Key_Shift:
        shiftHeld_ = true;
        updateLoupe();
        break;
    default: break;
    }
}

void frmDesktop::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Shift && isVisible()) {
        shiftHeld_ = false;
        updateLoupe();
    }
}

// ---- the keys --------------------------------------------------------------------

void frmDesktop::moveCrossHair(QPoint by, Qt::KeyboardModifiers shift)
{
    const int step = (shift & Qt::ShiftModifier) ? 10 : 1;
    const QRect picture(QPoint(0, 0), surface_.size());
    crossHair_ = QPoint(std::clamp(crossHair_.x() + by.x() * step, 0, picture.width() - 1),
        std::clamp(crossHair_.y() + by.y() * step, 0, picture.height() - 1));
    movedByKeys_ = true;
    if (!pickable_.isEmpty()) {
        windows_->movePointer(crossHair_);
        hoverAt(crossHair_);
        updateLoupe();
        return;
    }
    // The pointer goes along where the window system lets us move it, so
    // that the mouse and the keys never disagree.
    windows_->movePointer(crossHair_);
    const QPoint at = crossHair_ - origin_;
    Form_MouseMove(Dragging ? Qt::LeftButton : Qt::NoButton, shift, at.x(), at.y());
    updateLoupe();
}

void frmDesktop::pressOrReleaseByKey(Qt::KeyboardModifiers shift)
{
    if (!pickable_.isEmpty()) {
        pickHovered();
        return;
    }
    const QPoint at = crossHair_ - origin_;
    if (Dragging)
        Form_MouseUp(Qt::LeftButton, shift, at.x(), at.y());
    else
        Form_MouseDown(Qt::LeftButton, shift, at.x(), at.y());
}

// ---- a window to pick ------------------------------------------------------------

void frmDesktop::hoverAt(QPoint picture)
{
    if (pickable_.isEmpty())
        return;
    const std::optional<QRect> now = Capture::windowAt(pickable_, picture);
    if (now == hovered_)
        return;
    const std::optional<QRect> before = std::exchange(hovered_, now);
    for (const auto& r : {before, now})
        if (r)
            updateWindows(*r);
    setAccessibleDescription(hovered_ ? QStringLiteral("%1, %2  %3 × %4")
                                            .arg(hovered_->x())
                                            .arg(hovered_->y())
                                            .arg(hovered_->width())
                                            .arg(hovered_->height())
                                      : QString());
}

// Nothing under the cross-hair: the click picks nothing yet.
void frmDesktop::pickHovered()
{
    if (!hovered_)
        return;
    const QRect r = *hovered_ & QRect(QPoint(0, 0), surface_.size());
    closeAndReport(Capture::toRect(r));
}

void frmDesktop::outlineHovered(QPainter& painter, QPoint partCorner) const
{
    if (!hovered_)
        return;
    // Three pixels inside the window's edge, so that it shows at the
    // screen's edge too.
    const QRect r = hovered_->translated(-partCorner);
    painter.setPen(QPen(QColor(255, 64, 0), 3, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(r.adjusted(1, 1, -2, -2));
}

void frmDesktop::updateWindows(const QRect& picture)
{
    if (parts_.empty()) {
        update(Runtime::toLogical(*this, picture.translated(-origin_)).adjusted(-1, -1, 1, 1));
        return;
    }
    for (const Part& part : parts_)
        if (const QRect shown = picture & part.picture; !shown.isEmpty())
            part.window->update(shownIn(part, shown).adjusted(-1, -1, 1, 1));
}

// ---- the magnifier ---------------------------------------------------------------

const Loupe* frmDesktop::shownLoupe() const { return loupe_ && loupe_->isVisible() ? loupe_.get() : nullptr; }

void frmDesktop::tellScreenReader()
{
    QString said = QStringLiteral("%1, %2").arg(crossHair_.x()).arg(crossHair_.y());
    if (Dragging)
        said += QStringLiteral("  %1 × %2")
                    .arg(std::abs(CurPt.x() - StartPt.x()))
                    .arg(std::abs(CurPt.y() - StartPt.y()));
    // Qt tells the accessibility bus of the change.
    if (said != accessibleDescription())
        setAccessibleDescription(said);
}

void frmDesktop::updateLoupe()
{
    tellScreenReader();
    if (!movedByKeys_ && !shiftHeld_) {
        if (loupe_)
            loupe_->hide();
        return;
    }
    if (!loupe_)
        loupe_ = std::make_unique<Loupe>(this);
    const QRect place = loupePlace(deviceSizeOf(Loupe::kSize, crossHair_));
    placeChild(*loupe_, place, crossHair_);
    loupe_->showAround(surface_, crossHair_);
}

QSize frmDesktop::deviceSizeOf(QSize logical, QPoint inPartOf) const
{
    if (const Part* part = partAt(inPartOf)) {
        const QSizeF s = part->scale();
        return QSize(qRound(logical.width() * s.width()), qRound(logical.height() * s.height()));
    }
    return (QSizeF(logical) * devicePixelRatioF()).toSize();
}

QRect frmDesktop::loupePlace(QSize size) const
{
    const Part* part = partAt(crossHair_);
    const QRect screen = part ? part->picture : QRect(QPoint(0, 0), surface_.size());
    // Clear of the cross-hair by a few pixels; the readout stands right of
    // and below it, so the loupe goes elsewhere first.
    const int gap = 16;
    const QPoint c = crossHair_;
    const QList<QRect> candidates{
        QRect(QPoint(c.x() - gap - size.width(), c.y() - gap - size.height()), size),
        QRect(QPoint(c.x() + gap, c.y() - gap - size.height()), size),
        QRect(QPoint(c.x() - gap - size.width(), c.y() + gap), size)};
    const frmSize& readout = frmSize::Get();
    const QRect readoutArea =
        readout.isVisible() ? QRect(c, deviceSizeOf(readout.size(), c) + QSize(gap, gap)) : QRect();
    for (const QRect& r : candidates)
        if (screen.contains(r) && !r.intersects(readoutArea))
            return r;
    // In a corner: below and right, past the readout.
    QRect r(QPoint(c.x() + gap, c.y() + gap + readoutArea.height()), size);
    r.moveRight(std::min(r.right(), screen.right()));
    r.moveBottom(std::min(r.bottom(), screen.bottom()));
    return r;
}

void frmDesktop::placeChild(QWidget& child, const QRect& device, QPoint inPartOf)
{
    if (const Part* part = partAt(inPartOf)) {
        if (child.parentWidget() != part->window)
            child.setParent(part->window, Qt::Widget);
        child.move(shownIn(*part, device).topLeft());
        return;
    }
    if (child.parentWidget() != this)
        child.setParent(this, Qt::Widget);
    child.move(Runtime::toLogical(*this, QRect(device.topLeft() - origin_, QSize(1, 1))).topLeft());
}
