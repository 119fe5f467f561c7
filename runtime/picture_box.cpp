#include "picture_box.h"

#include <QPainter>

namespace Runtime {

PictureBox::PictureBox(QWidget* parent, QColor backColor) : QWidget(parent), backColor_(backColor)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    surface_ = QImage(0, 0, QImage::Format_RGB32);
}

void PictureBox::setOuterSize(int width, int height)
{
    width = std::max(width, 2 * kBorder);
    height = std::max(height, 2 * kBorder);
    resize(width, height);
    const QSize inner(width - 2 * kBorder, height - 2 * kBorder);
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

void PictureBox::setPicture(const QImage& picture)
{
    picture_ = picture;
    setOuterSize(picture.width() + 2 * kBorder, picture.height() + 2 * kBorder);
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
    p.drawImage(kBorder, kBorder, surface_);
}

}  // namespace Runtime
