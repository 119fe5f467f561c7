#include "picture_box.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

namespace Runtime {

PictureBox::PictureBox(QWidget* parent, QColor backColor, Surface kind)
    : QWidget(parent), backColor_(backColor), kind_(kind)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    surface_ = QImage(0, 0, QImage::Format_RGB32);
}

void PictureBox::setOuterSize(int width, int height)
{
    width = std::max(width, 2 * kBorder);
    height = std::max(height, 2 * kBorder);
    resize(width, height);
    const QSize inner = surfaceSize(QSize(width - 2 * kBorder, height - 2 * kBorder));
    if (surface_.size() == inner)
        return;
    QImage resized(inner, QImage::Format_RGB32);
    resized.fill(backColor_);
    if (!surface_.isNull() && !resized.isNull()) {
        QPainter p(&resized);
        p.drawImage(0, 0, surface_);
    }
    surface_ = resized;
}

QSize PictureBox::surfaceSize(QSize inner) const
{
    if (kind_ == Buffer)
        return inner;
    const qreal factor = devicePixelRatioF();
    return QSize(int(std::ceil(inner.width() * factor)), int(std::ceil(inner.height() * factor)));
}

void PictureBox::setPicture(const QImage& picture)
{
    picture_ = picture;
    const qreal factor = kind_ == View ? devicePixelRatioF() : 1.0;
    setOuterSize(int(std::ceil(picture.width() / factor)) + 2 * kBorder,
                 int(std::ceil(picture.height() / factor)) + 2 * kBorder);
    surface_.fill(backColor_);
    if (!picture.isNull()) {
        QPainter p(&surface_);
        p.drawImage(0, 0, picture);
    }
    update();
}

void PictureBox::Cls()
{
    surface_.fill(backColor_);
    update();
}

void PictureBox::Refresh() { repaint(); }

void PictureBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int w = width(), h = height();
    // 3-D sunken border, two pixels deep.
    p.fillRect(rect(), palette().color(QPalette::Window));
    p.setPen(QColor(0x80, 0x80, 0x80));
    p.drawLine(0, 0, w - 2, 0);
    p.drawLine(0, 0, 0, h - 2);
    p.setPen(Qt::black);
    p.drawLine(1, 1, w - 3, 1);
    p.drawLine(1, 1, 1, h - 3);
    p.setPen(Qt::white);
    p.drawLine(0, h - 1, w - 1, h - 1);
    p.drawLine(w - 1, 0, w - 1, h - 1);
    p.setPen(QColor(0xc0, 0xc0, 0xc0));
    p.drawLine(1, h - 2, w - 2, h - 2);
    p.drawLine(w - 2, 1, w - 2, h - 2);
    if (kind_ == Buffer) {
        p.drawImage(kBorder, kBorder, surface_);
        return;
    }
    // Device pixels: no scaling, no blur.
    const qreal factor = devicePixelRatioF();
    p.setWorldTransform(QTransform::fromScale(1 / factor, 1 / factor));
    p.drawImage((QPointF(kBorder, kBorder) * factor).toPoint(), surface_);
}

bool PictureBox::event(QEvent* event)
{
    // On a screen of another scale the view needs another number of pixels.
    if (event->type() == QEvent::ScreenChangeInternal && kind_ == View)
        setOuterSize(width(), height());
    return QWidget::event(event);
}

}  // namespace Runtime
