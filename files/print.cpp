// Printing a picture on one page.
#include "files.h"

#include "runtime/errors.h"
#include "runtime/printer.h"

#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

namespace {

// Pictures carry no resolution of their own: they print at the screen's.
constexpr double kPicturePixelsPerInch = 96.0;

// Natural size on paper when it fits the printable area, otherwise the
// largest size with the same proportions that does. The printer's origin
// is the printable area's top-left corner.
QRectF placeOnPage(const QImage& picture, const QPrinter& printer)
{
    const QRectF printable(QPointF(0, 0), printer.pageLayout().paintRectPixels(printer.resolution()).size());
    const double toPrinter = printer.resolution() / kPicturePixelsPerInch;
    QSizeF size(picture.width() * toPrinter, picture.height() * toPrinter);
    if (size.width() > printable.width() || size.height() > printable.height())
        size.scale(printable.size(), Qt::KeepAspectRatio);
    return QRectF(printable.topLeft(), size);
}

}  // namespace

namespace Module2 {

Runtime::Status PrintPicture(const QImage& picture)
{
    if (QPrinterInfo::availablePrinterNames().isEmpty())
        return Runtime::Failure::of(Runtime::errPrinter);
    QPrinter& printer = Runtime::Printer();
    QPainter painter;
    if (!painter.begin(&printer))
        return Runtime::Failure::of(Runtime::errPrinter);
    // Screen pictures are exact pixels: no lossy compression on the way.
    painter.setRenderHint(QPainter::LosslessImageRendering);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(placeOnPage(picture, printer), picture);
    // The form runtime's printer raises a refused document.
    return Runtime::statusOf([&] { Runtime::EndDoc(painter); });
}

}  // namespace Module2
