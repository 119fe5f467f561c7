// Printing the main picture to a real CUPS PDF printer and looking at the
// page; printer setup through the printer dialog.
#include "app/frmMain.h"
#include "tests/support/started_kavri.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSet>
#include <gtest/gtest.h>

using namespace KavriTest;

namespace {

constexpr int kDpi = 96;

QString env(const char* name) { return QString::fromLocal8Bit(qgetenv(name)); }

#define REQUIRE_PDF_PRINTER()                                                                                \
    if (env("KAVRI_PDF_DIR").isEmpty())                                                                      \
        GTEST_SKIP() << "needs the PDF printers of scripts/cups.sh (run through test.sh)";

// Large blocks of distinct colours: a block's colour says where it lies.
QRgb blockColour(int column, int row)
{
    return qRgb(40 + 50 * (column % 4), 30 + 60 * (row % 3), 200 - 40 * (column % 5));
}

QImage blockPicture(int columns, int rows, int block)
{
    QImage image(columns * block, rows * block, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, blockColour(x / block, y / block));
    return image;
}

QStringList pdfsIn(const QString& dir) { return QDir(dir).entryList({"*.pdf"}, QDir::Files); }

// Waits for a new PDF in the folder whose size has settled.
QString waitForNewPdf(const QString& dir, const QStringList& before, int timeoutMs = 60000)
{
    QElapsedTimer waited;
    waited.start();
    QString found;
    qint64 lastSize = -1;
    while (waited.elapsed() < timeoutMs) {
        for (const QString& name : pdfsIn(dir))
            if (!before.contains(name))
                found = QDir(dir).filePath(name);
        if (!found.isEmpty()) {
            const qint64 size = QFileInfo(found).size();
            if (size > 0 && size == lastSize)
                return found;
            lastSize = size;
        }
        pump(300);
    }
    return QString();
}

int pageCount(const QString& pdf)
{
    QByteArray out;
    EXPECT_EQ(runProgram("pdfinfo", {pdf}, &out), 0);
    for (const QByteArray& line : out.split('\n'))
        if (line.startsWith("Pages:"))
            return line.mid(6).trimmed().toInt();
    return -1;
}

QImage renderPage(const QString& pdf)
{
    const QString png = pdf + ".png";
    EXPECT_EQ(runProgram("pdftoppm", {"-r", QString::number(kDpi), "-png", "-singlefile", pdf, pdf}), 0);
    return QImage(png).convertToFormat(QImage::Format_RGB32);
}

// Where anything but paper white was printed.
QRect inkedArea(const QImage& page)
{
    QRect area;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const QRgb c = page.pixel(x, y);
            if (qRed(c) < 235 || qGreen(c) < 235 || qBlue(c) < 235)
                area |= QRect(x, y, 1, 1);
        }
    return area;
}

bool near(QRgb a, QRgb b, int tolerance = 12)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
        std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// The printable area of the default printer, in pixels at 96 per inch.
QRect printableAt96()
{
    QPrinter printer(QPrinterInfo::defaultPrinter(), QPrinter::HighResolution);
    return printer.pageLayout().paintRectPixels(kDpi);
}

// Printed from the printable area's corner across its whole width.
void expectScaledToThePrintableWidth(const QRect& inked, double heightPerWidth)
{
    const QRect printable = printableAt96();
    EXPECT_NEAR(inked.left(), printable.left(), 1);
    EXPECT_NEAR(inked.top(), printable.top(), 1);
    EXPECT_NEAR(inked.width(), printable.width(), 2);
    EXPECT_NEAR(inked.height(), printable.width() * heightPerWidth, 2);
    EXPECT_TRUE(printable.adjusted(-1, -1, 1, 1).contains(inked));
}

QString printAndRender(frmMain& form, const QString& pdfDir, QImage* page)
{
    const QStringList before = pdfsIn(pdfDir);
    ModalScript script;  // no dialog may show
    form.mnuPrint_Click();
    const QString pdf = waitForNewPdf(pdfDir, before);
    if (!pdf.isEmpty())
        *page = renderPage(pdf);
    return pdf;
}

class Print : public StartedKavriTest { };
class PrintSetup : public StartedKavriTest { };

}  // namespace

TEST_F(Print, PictureLandsAtTheTopLeftOfThePrintableAreaAtNinetySixPerInch)
{
    REQUIRE_PDF_PRINTER();
    const int block = 24;
    const QImage picture = blockPicture(10, 6, block);  // 240 x 144: 2.5 x 1.5 inches
    form.Picture2->setPicture(picture);

    QImage page;
    const QString pdf = printAndRender(form, env("KAVRI_PDF_DIR"), &page);
    ASSERT_FALSE(pdf.isEmpty()) << "no PDF from the default printer";
    EXPECT_EQ(pageCount(pdf), 1);
    const QRect printable = printableAt96();
    ASSERT_FALSE(page.isNull());
    ASSERT_TRUE(page.rect().contains(printable));

    const QRect inked = inkedArea(page);
    EXPECT_NEAR(inked.left(), printable.left(), 1);
    EXPECT_NEAR(inked.top(), printable.top(), 1);
    EXPECT_NEAR(inked.width(), picture.width(), 1);
    EXPECT_NEAR(inked.height(), picture.height(), 1);
    for (int row = 0; row < 6; ++row)
        for (int column = 0; column < 10; ++column) {
            const QPoint centre =
                printable.topLeft() + QPoint(column * block + block / 2, row * block + block / 2);
            EXPECT_TRUE(near(page.pixel(centre), blockColour(column, row)))
                << "block " << column << "," << row << " printed as " << std::hex << page.pixel(centre);
        }
}

TEST_F(Print, PictureLargerThanThePageIsScaledDownToFitKeepingItsProportions)
{
    REQUIRE_PDF_PRINTER();
    const int block = 200;
    const QImage picture = blockPicture(12, 6, block);  // 2400 x 1200: 25 inches wide
    form.Picture2->setPicture(picture);

    QImage page;
    const QString pdf = printAndRender(form, env("KAVRI_PDF_DIR"), &page);
    ASSERT_FALSE(pdf.isEmpty());
    EXPECT_EQ(pageCount(pdf), 1);
    // Width is the limit here; the height follows at 2 : 1.
    const QRect inked = inkedArea(page);
    expectScaledToThePrintableWidth(inked, 0.5);
    const double scale = double(inked.width()) / picture.width();
    for (int row = 0; row < 6; ++row)
        for (int column = 0; column < 12; ++column) {
            const QPoint centre = inked.topLeft() +
                QPoint(int((column + 0.5) * block * scale), int((row + 0.5) * block * scale));
            EXPECT_TRUE(near(page.pixel(centre), blockColour(column, row)))
                << "block " << column << "," << row;
        }
}

TEST_F(Print, BeforeAnythingIsCapturedTheBlankBufferPrintsOnOnePage)
{
    REQUIRE_PDF_PRINTER();
    QImage page;
    const QString pdf = printAndRender(form, env("KAVRI_PDF_DIR"), &page);
    ASSERT_FALSE(pdf.isEmpty());
    EXPECT_EQ(pageCount(pdf), 1);
    // The screen-sized grey buffer, scaled to the printable width.
    const QSize buffer = form.Picture2->Image().size();
    const QRect inked = inkedArea(page);
    expectScaledToThePrintableWidth(inked, double(buffer.height()) / buffer.width());
    EXPECT_TRUE(near(page.pixel(inked.center()), qRgb(0x80, 0x80, 0x80)));
}

TEST(NoPrinter, WithNoPrinterPrintAndSetupShowThePrinterErrorTitledError)
{
    // A scheduler that is not there: no printer at all.
    qputenv("CUPS_SERVER", QDir::temp().filePath("kavri-no-such-cups.sock").toLocal8Bit());
    TempConfig config;
    frmMain form{KavriTest::platformParts()};
    startForm(form);
    ASSERT_TRUE(QPrinterInfo::availablePrinterNames().isEmpty());
    for (void (frmMain::*command)() : {&frmMain::mnuPrint_Click, &frmMain::mnuPrintSetup_Click}) {
        ModalScript script;
        QString title, text;
        script.expectMessage(&title, &text);
        (form.*command)();
        EXPECT_EQ(script.pending(), 0);
        EXPECT_EQ(title, "Error");
        EXPECT_EQ(text, Runtime::errorText(Runtime::errPrinter));
    }
}

TEST_F(PrintSetup, CancelShowsNoMessageAndChangesNothing)
{
    REQUIRE_PDF_PRINTER();
    ModalScript script;
    QString chosenOnOpening;
    script.expect([&](QDialog& dialog) {
        EXPECT_NE(qobject_cast<QPrintDialog*>(&dialog), nullptr);
        EXPECT_EQ(dialog.windowTitle(), "ﾌﾟﾘﾝﾀの設定");
        if (auto* printers = dialog.findChild<QComboBox*>("printers")) {
            chosenOnOpening = printers->currentText();
            printers->setCurrentIndex(printers->findText(env("KAVRI_PRINTER2")));
        }
        return int(QDialog::Rejected);
    });
    form.mnuPrintSetup_Click();
    EXPECT_EQ(script.pending(), 0);
    EXPECT_EQ(script.seen.size(), 1);  // the dialog, and no message after it
    EXPECT_EQ(chosenOnOpening, env("KAVRI_PRINTER"));
    EXPECT_EQ(form.CommonDialog1.Flags, 64);
    EXPECT_TRUE(form.CommonDialog1.CancelError);
    EXPECT_EQ(Runtime::Printer().printerName(), env("KAVRI_PRINTER"));
}

TEST_F(PrintSetup, ThePrinterChosenThereIsTheOnePrintUses)
{
    REQUIRE_PDF_PRINTER();
    form.Picture2->setPicture(blockPicture(4, 4, 16));
    {
        ModalScript script;
        script.expect([&](QDialog& dialog) {
            auto* printers = dialog.findChild<QComboBox*>("printers");
            EXPECT_NE(printers, nullptr);
            if (printers)
                printers->setCurrentIndex(printers->findText(env("KAVRI_PRINTER2")));
            dialog.accept();
            return dialog.result();
        });
        form.mnuPrintSetup_Click();
        EXPECT_EQ(script.pending(), 0);
    }
    const QStringList firstBefore = pdfsIn(env("KAVRI_PDF_DIR"));
    QImage page;
    const QString pdf = printAndRender(form, env("KAVRI_PDF_DIR2"), &page);
    ASSERT_FALSE(pdf.isEmpty()) << "nothing reached the printer chosen in setup";
    EXPECT_EQ(pageCount(pdf), 1);
    EXPECT_EQ(pdfsIn(env("KAVRI_PDF_DIR")), firstBefore);
}

TEST_F(Print, APrinterThatRefusesTheJobShowsThePrinterErrorTitledError)
{
    REQUIRE_PDF_PRINTER();
    // A queue of our own that takes no jobs, chosen in printer setup.
    const QString queue = QString("KavriRefusing%1").arg(QCoreApplication::applicationPid());
    ASSERT_EQ(runProgram("lpadmin", {"-p", queue, "-v", "file:/dev/null", "-m", "raw"}), 0);
    ASSERT_EQ(runProgram("cupsreject", {queue}), 0);
    Runtime::Printer().setPrinterName(queue);
    ModalScript script;
    QString title, text;
    script.expectMessage(&title, &text);
    form.mnuPrint_Click();
    runProgram("lpadmin", {"-x", queue});
    EXPECT_EQ(script.pending(), 0);
    EXPECT_EQ(title, "Error");
    EXPECT_EQ(text, Runtime::errorText(Runtime::errPrinter));
}
