// The printer of the run, the end of a printed document, and the common
// dialog's printer form. Qt prints through CUPS; libcups alone says
// whether the queue took the document.
#include "printer.h"

#include "common_dialog.h"
#include "errors.h"
#include "modal.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>

#include <cups/cups.h>
#include <dlfcn.h>

namespace Runtime {

namespace {
QPrinter* thePrinter = nullptr;

void deletePrinter()
{
    delete thePrinter;
    thePrinter = nullptr;
}

// What the printer dialog can change on the printer.
struct PrinterChoice {
    QString name;
    QPageLayout layout;
    QPrinter::DuplexMode duplex;
    QPrinter::ColorMode colour;
    int copies;

    static PrinterChoice of(const QPrinter& p)
    {
        return {p.printerName(), p.pageLayout(), p.duplex(), p.colorMode(), p.copyCount()};
    }
    void restore(QPrinter& p) const
    {
        p.setPrinterName(name);
        p.setPageLayout(layout);
        p.setDuplex(duplex);
        p.setColorMode(colour);
        p.setCopyCount(copies);
    }
};

// libcups' answer to its last request. Qt's print plugin brings libcups
// in when it prints; Kavri does not link it, since loading it and the
// libraries it needs costs every start of the program about 5 ms.
ipp_status_t lastCupsError()
{
    void* cups = dlopen("libcups.so.2", RTLD_LAZY | RTLD_NOLOAD);
    if (!cups)
        return IPP_STATUS_OK;  // nothing was sent to a queue
    const auto lastError = reinterpret_cast<ipp_status_t (*)()>(dlsym(cups, "cupsLastError"));
    const ipp_status_t status = lastError ? lastError() : IPP_STATUS_OK;
    dlclose(cups);
    return status;
}

}  // namespace

QPrinter& Printer()
{
    if (!thePrinter) {
        thePrinter = new QPrinter(QPrinter::HighResolution);
        thePrinter->setDocName("Kavri");
        // Printer engines must go before the application object does.
        qAddPostRoutine(deletePrinter);
    }
    // A printer installed after the first use becomes the one used.
    if (thePrinter->printerName().isEmpty() && !QPrinterInfo::defaultPrinterName().isEmpty())
        thePrinter->setPrinterName(QPrinterInfo::defaultPrinterName());
    return *thePrinter;
}

void EndDoc(QPainter& painter)
{
    // Qt submits the document as the painter ends and does not report a
    // queue that refuses it; the submission is libcups' last request.
    const bool ended = painter.end();
    if (!ended || Printer().printerState() == QPrinter::Error ||
        lastCupsError() > IPP_STATUS_OK_EVENTS_COMPLETE)
        raise(errPrinter);
}

Result<QString> CommonDialog::askPrinter(QWidget* owner)
{
    if (QPrinterInfo::availablePrinterNames().isEmpty())
        return Failure::of(errPrinter);
    QPrintDialog dialog(&Printer(), owner);
    if (Flags & cdlPDPrintSetup) {
        // The setup form: which printer, paper and orientation; no print run.
        dialog.setWindowTitle("ﾌﾟﾘﾝﾀの設定");
        dialog.setOptions(QAbstractPrintDialog::PrintShowPageSize);
        if (auto* buttons = dialog.findChild<QDialogButtonBox*>())
            if (QPushButton* ok = buttons->button(QDialogButtonBox::Ok))
                ok->setText("OK");
    }
    const PrinterChoice before = PrinterChoice::of(Printer());
    if (execModal(dialog) == QDialog::Accepted)
        return Printer().printerName();
    // The dialog changes the printer as the choices are made: undo them.
    before.restore(Printer());
    return kCancelled;
}

}  // namespace Runtime
