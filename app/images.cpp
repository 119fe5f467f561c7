#include "images.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygon>

namespace Images {

namespace {

const QColor kBlack(0, 0, 0);
const QColor kWhite(255, 255, 255);
const QColor kGrey(128, 128, 128);
const QColor kLight(192, 192, 192);
const QColor kYellow(255, 255, 0);
const QColor kOlive(128, 128, 0);
const QColor kCyan(0, 255, 255);
const QColor kNavy(0, 0, 128);
const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);
const QColor kGreen(0, 128, 0);

QImage blank(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

void dot(QPainter& p, int x, int y, const QColor& c) { p.fillRect(x, y, 1, 1, c); }

void drawFolder(QPainter& p)
{
    p.setPen(kBlack);
    p.setBrush(kYellow);
    p.drawRect(1, 4, 11, 9);
    p.drawRect(1, 3, 4, 1);
    // The open flap, leaning out to the right.
    p.setBrush(QColor(255, 255, 128));
    p.drawPolygon(QPolygon({{3, 7}, {15, 7}, {12, 13}, {1, 13}}));
}

void drawFloppy(QPainter& p)
{
    p.setPen(kBlack);
    p.setBrush(kOlive);
    p.drawRect(1, 1, 13, 13);
    p.fillRect(4, 2, 7, 5, kWhite);
    p.fillRect(4, 10, 8, 4, kGrey);
    p.fillRect(9, 11, 2, 2, kBlack);
}

void drawPrinter(QPainter& p)
{
    p.setPen(kBlack);
    p.setBrush(kWhite);
    p.drawRect(4, 1, 7, 6);
    p.setBrush(kGrey);
    p.drawRect(1, 6, 13, 6);
    p.fillRect(3, 8, 2, 1, kGreen);
    p.setBrush(kWhite);
    p.drawRect(3, 11, 9, 3);
}

void drawCrossOverDots(QPainter& p)
{
    for (int i = 1; i < 15; i += 2) {
        dot(p, i, 3, kBlack);
        dot(p, i, 13, kBlack);
    }
    for (int j = 3; j < 14; j += 2) {
        dot(p, 1, j, kBlack);
        dot(p, 15, j, kBlack);
    }
    p.setPen(kBlack);
    p.drawLine(8, 4, 8, 12);
    p.drawLine(4, 8, 12, 8);
}

void drawWindow(QPainter& p, int x, int y, int w, int h)
{
    p.setPen(kBlack);
    p.setBrush(kWhite);
    p.drawRect(x, y, w - 1, h - 1);
    p.fillRect(x + 1, y + 1, w - 2, 2, kCyan);
}

void drawClockAndWindow(QPainter& p)
{
    drawWindow(p, 5, 1, 11, 9);
    p.setPen(kBlack);
    p.setBrush(kWhite);
    p.drawEllipse(0, 5, 10, 10);
    p.drawLine(5, 10, 5, 7);
    p.drawLine(5, 10, 7, 10);
}

void drawPalette(QPainter& p)
{
    p.setPen(kBlack);
    p.setBrush(kYellow);
    p.drawEllipse(0, 3, 13, 11);
    p.setBrush(kLight);
    p.drawEllipse(5, 9, 3, 3);
    dot(p, 3, 6, kRed);
    dot(p, 4, 6, kRed);
    dot(p, 6, 5, kBlue);
    dot(p, 7, 5, kBlue);
    dot(p, 9, 6, kGreen);
    dot(p, 10, 6, kGreen);
    // The brush, handle up to the right.
    p.setPen(QPen(kOlive, 2));
    p.drawLine(9, 10, 15, 1);
    p.setPen(kBlack);
    p.drawLine(8, 11, 9, 10);
}

QPolygon arrowShape(int scale)
{
    QPolygon arrow({{0, 0}, {0, 11}, {3, 8}, {5, 12}, {7, 11}, {5, 7}, {9, 7}});
    for (QPoint& pt : arrow)
        pt *= scale;
    return arrow;
}

void drawArrow(QPainter& p)
{
    p.setPen(kWhite);
    p.setBrush(kBlack);
    p.drawPolygon(arrowShape(1).translated(4, 1));
}

}  // namespace

QImage toolbarImage(int number)
{
    QImage image = blank(16);
    QPainter p(&image);
    switch (number) {
    case 1: drawFolder(p); break;
    case 2: drawFloppy(p); break;
    case 3: drawPrinter(p); break;
    case 4: drawCrossOverDots(p); break;
    case 5: drawWindow(p, 2, 2, 12, 11); break;
    case 6:
        drawWindow(p, 0, 0, 11, 9);
        drawWindow(p, 5, 6, 11, 9);
        break;
    case 7: drawClockAndWindow(p); break;
    case 8: drawPalette(p); break;
    case 9: drawArrow(p); break;
    default: break;
    }
    p.end();
    // Light grey is the transparent colour of these images.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if (image.pixelColor(x, y) == kLight)
                image.setPixelColor(x, y, Qt::transparent);
    return image;
}

QIcon toolbarIcon(int number) { return QIcon(QPixmap::fromImage(toolbarImage(number))); }

QImage programImage(int size)
{
    QImage image = blank(size);
    QPainter p(&image);
    const double s = size / 32.0;
    p.scale(s, s);
    p.setPen(kBlack);
    p.setBrush(kLight);
    p.drawRect(2, 2, 27, 21);  // cabinet
    p.fillRect(5, 5, 22, 15, kGrey);  // screen
    p.setBrush(kLight);
    p.drawRect(12, 24, 7, 2);  // neck
    p.drawRect(7, 27, 17, 3);  // foot
    p.end();
    // The dotted screen, drawn at pixel level so it stays crisp.
    const int step = 2;
    const int x0 = int(6 * s), y0 = int(6 * s), x1 = int(26 * s), y1 = int(19 * s);
    for (int y = y0; y <= y1; y += step)
        for (int x = x0 + ((y - y0) / step) % 2; x <= x1; x += step)
            image.setPixelColor(x, y, kLight);
    return image;
}

QIcon programIcon()
{
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(programImage(32)));
    icon.addPixmap(QPixmap::fromImage(programImage(16)));
    return icon;
}

}  // namespace Images
