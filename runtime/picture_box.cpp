#include "picture_box.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

namespace Runtime {

PictureBox::PictureBox(QWidget* parent, QColor backColor, Surface kind)
    : QWidget(parent), backColor_(backColor), kind_(kind)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PictureBox::makeSurface() const
{
    if (!surface_.isNull() || surfaceSize_.isEmpty())
        return;
    surface_ = QImage(surfaceSize_, QImage::Format_RGB32);
    surface_.fill(backColor_);
}

QImage& PictureBox::surface()
{
    makeSurface();
    return surface_;
}

const QImage& PictureBox::Image() const
{
    makeSurface();
    return surface_;
}

void PictureBox::setOuterSize(int width, int height)
{
    width = std::max(width, 2 * kBorder);
    height = std::max(height, 2 * kBorder);
    resize(width, height);
    const QSize size = surfaceSizeFor(QSize(width - 2 * kBorder, height - 2 * kBorder));
    if (surfaceSize_ == size)
        return;
    surfaceSize_ = size;
    if (surface_.isNull())
        return;
    // What fits stays; the rest shows the background.
    const QImage old = surface_;
    surface_ = QImage();
    makeSurface();
    if (!surface_.isNull()) {
        QPainter p(&surface_);
        p.drawImage(0, 0, old);
    }
}

QSize PictureBox::surfaceSizeFor(QSize inner) const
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
    if (kind_ == Buffer && !picture.isNull() && !picture.hasAlphaChannel()) {
        showPicture(picture);
        return;
    }
    Cls();
    if (!picture.isNull()) {
        QPainter p(&surface());
        p.drawImage(0, 0, picture);
    }
    update();
}

void PictureBox::showPicture(const QImage& picture)
{
    surfaceSize_ = picture.size();
    resize(surfaceSize_ + QSize(2 * kBorder, 2 * kBorder));
    surface_ =
        picture.format() == QImage::Format_RGB32 ? picture : picture.convertToFormat(QImage::Format_RGB32);
    update();
}

void PictureBox::shareSurface(const QImage& picture)
{
    if (picture.size() != surfaceSize_ || picture.format() != QImage::Format_RGB32)
        return;
    surface_ = picture;
    update();
}

void PictureBox::Cls()
{
    // A surface not made yet is all background already.
    if (!surface_.isNull())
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
    if (surface_.isNull()) {
        p.fillRect(QRect(kBorder, kBorder, w - 2 * kBorder, h - 2 * kBorder), backColor_);
        return;
    }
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
