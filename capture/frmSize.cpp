#include "frmSize.h"

#include <QLabel>
#include <QPainter>

frmSize::frmSize()
{
    // Outside the window manager's care: it goes exactly where it is moved,
    // beyond the screen's edge too, and never takes the focus.
    setWindowFlags(kWindowFlags);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(kClientSize + QSize(2 * kBorder, 2 * kBorder));

    client = new QWidget(this);
    client->setGeometry(QRect(QPoint(kBorder, kBorder), kClientSize));
    QPalette colours = client->palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::ToolTipBase));
    colours.setColor(QPalette::WindowText, colours.color(QPalette::ToolTipText));
    client->setPalette(colours);
    client->setAutoFillBackground(true);

    lblSize = new QLabel("0 × 0", client);
    lblSize->setGeometry(kLabelRect);
    lblSize->setAlignment(Qt::AlignCenter);
    lblSize->setAutoFillBackground(false);
}

frmSize& frmSize::Get()
{
    static frmSize* instance = new frmSize;
    return *instance;
}

void frmSize::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
