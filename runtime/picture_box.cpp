#include "picture_box.h"

#include <QPainter>

namespace Runtime {

PictureBox::PictureBox(QWidget* parent, QColor backColor) : QWidget(parent), backColor_(backColor)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PictureBox::makeSurface() const
{
    if (!surface_.isNull() || inner_.isEmpty())
        return;
    surface_ = QImage(inner_, QImage::Format_RGB32);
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
    const QSize inner(width - 2 * kBorder, height - 2 * kBorder);
    if (inner_ == inner)
        return;
    inner_ = inner;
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

void PictureBox::setPicture(const QImage& picture)
{
    picture_ = picture;
    setOuterSize(picture.width() + 2 * kBorder, picture.height() + 2 * kBorder);
    if (!picture.isNull() && !picture.hasAlphaChannel()) {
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
    inner_ = picture.size();
    resize(inner_ + QSize(2 * kBorder, 2 * kBorder));
    surface_ = picture.format() == QImage::Format_RGB32 ? picture : picture.convertToFormat(QImage::Format_RGB32);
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
    if (surface_.isNull())
        p.fillRect(QRect(QPoint(kBorder, kBorder), inner_), backColor_);
    else
        p.drawImage(kBorder, kBorder, surface_);
}

}  // namespace Runtime
