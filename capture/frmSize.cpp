#include "frmSize.h"

#include <QLabel>

frmSize::frmSize()
{
    setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
    lblSize = new QLabel("0 × 0", this);
}

frmSize& frmSize::Get()
{
    static frmSize* instance = new frmSize;
    return *instance;
}
