#include "loupe.h"

#include <QPainter>

Loupe::Loupe(QWidget* parent) : QWidget(parent), cells_(kCells, kCells, QImage::Format_RGB32)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(kSize);
}

void Loupe::showAround(const QImage& picture, QPoint at)
{
    at_ = at;
    const QRect around(at - QPoint(kCells / 2, kCells / 2), QSize(kCells, kCells));
    // copy() reads what lies beyond the picture as black.
    cells_ = picture.copy(around).convertToFormat(QImage::Format_RGB32);
    colour_ = picture.rect().contains(at) ? picture.pixel(at) : qRgb(0, 0, 0);
    update();
    show();
    raise();
}

QString Loupe::caption() const
{
    return QStringLiteral("%1, %2  #%3")
        .arg(at_.x())
        .arg(at_.y())
        .arg(QString::number(colour_ & 0xffffff, 16).rightJustified(6, QChar('0')).toUpper());
}

void Loupe::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect grid(0, 0, kCells * kCellSide, kCells * kCellSide);
    painter.drawImage(grid, cells_);
    // The cross-hair's cell, framed in black and white so that it shows
    // on any colour.
    const QRect middle(kCells / 2 * kCellSide, kCells / 2 * kCellSide, kCellSide, kCellSide);
    painter.setPen(Qt::black);
    painter.drawRect(middle.adjusted(-1, -1, 0, 0));
    painter.setPen(Qt::white);
    painter.drawRect(middle.adjusted(-2, -2, 1, 1));
    const QRect below(0, grid.bottom() + 1, width(), kCaptionHeight);
    painter.fillRect(below, QColor(255, 255, 225));
    painter.setPen(Qt::black);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    painter.drawText(below, Qt::AlignCenter, caption());
}
