// The printer of the run and the common dialog's printer and help forms.
#include "runtime.h"

#include "helpViewer.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>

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

void CommonDialog::ShowPrinter(QWidget* owner)
{
    if (QPrinterInfo::availablePrinterNames().isEmpty())
        raise(errPrinter);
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
        return;
    // The dialog changes the printer as the choices are made: undo them.
    before.restore(Printer());
    if (CancelError)
        raise(errCancel);
}

void CommonDialog::ShowHelp()
{
    if (HelpFile.isEmpty())
        return;
    // A bare name is looked for beside the program, never in the current folder.
    const QString path = QDir(AppPath()).absoluteFilePath(HelpFile);
    if (!QFileInfo(path).isFile())
        return;
    HelpViewer::showContents(path);
}

}  // namespace Runtime
