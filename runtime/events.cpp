#include "events.h"

#include <QCoreApplication>
#include <QWidget>

namespace Runtime {

void DoEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void SetMousePointer(QWidget& widget, int shape)
{
    switch (shape) {
    case vbCrosshair: widget.setCursor(Qt::CrossCursor); break;
    case vbHourglass: widget.setCursor(Qt::WaitCursor); break;
    default: widget.unsetCursor(); break;
    }
}

}  // namespace Runtime
