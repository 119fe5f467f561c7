// Opening picture files: the dialog, the main picture, the clipboard and
// the failures the loader reports.
#include "app/file_commands.h"
#include "files/converter.h"
#include "files/files.h"
#include "files_fixtures.h"

#include <QAction>
#include <QTemporaryDir>

using namespace KavriTest;
using namespace FilesTest;

TEST(OpenPicture, TheDialogStartsInCurPathWithAnEmptyNameAndFourEntries)
{
    TempConfig config;
    QTemporaryDir folder;
    frmMain form;
    startForm(form);
    form.CurPath = folder.path() + "/";
    form.CommonDialog1.FileName = folder.path() + "/earlier.jpg";
    ModalScript script;
    DialogSeen seen;
    script.expect(choose(writePicture(folder.path() + "/a.bmp", blockImage(8, 8), "bmp"), &seen));
    form.mnuOpen_Click();
    EXPECT_EQ(script.pending(), 0);
    EXPECT_EQ(seen.title, "開く");
    EXPECT_EQ(seen.directory, folder.path());
    EXPECT_EQ(seen.proposed, "");
    EXPECT_EQ(seen.filters, (QStringList{"ﾋﾞｯﾄﾏｯﾌﾟ(*.bmp) (*.bmp)", "GIFﾌｧｲﾙ(*.gif) (*.gif)",
                                         "JPEGﾌｧｲﾙ(*.jpg) (*.jpg)", "PNGﾌｧｲﾙ(*.png) (*.png)",
                                         "すべてのﾌｧｲﾙ(*.*) (*)"}));
    // The file need not exist for the dialog to take it.
    EXPECT_EQ(seen.mode, QFileDialog::AnyFile);
}

TEST(OpenPicture, BmpGifAndJpegBecomeTheMainPicture)
{
    TempConfig config;
    QTemporaryDir folder;
    frmMain form;
    startForm(form);
    form.TransClipboard = 0;
    struct Case {
        const char* format;
        QSize size;
    };
    const Case cases[] = {{"bmp", {37, 21}}, {"gif", {64, 40}}, {"jpg", {120, 90}}};
    int seed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const QImage picture = blockImage(c.size.width(), c.size.height(), ++seed);
        const QString path = writePicture(folder.path() + "/p." + c.format, picture, c.format);
        ModalScript script;
        script.expect(choose(path));
        form.mnuOpen_Click();
        EXPECT_EQ(script.pending(), 0);
        EXPECT_EQ(asRgb32(form.Picture2->Picture()), asRgb32(QImage(path)));
        EXPECT_LT(meanDifference(form.Picture2->Picture(), picture), c.format[0] == 'j' ? 8.0 : 0.01);
        EXPECT_EQ(form.Picture2->size(), c.size + QSize(4, 4));
        EXPECT_EQ(asRgb32(form.Picture2->Image()), asRgb32(QImage(path)));
        // The view shows it at 1:1 from its top-left corner.
        EXPECT_EQ(form.Picture1->Image().copy(QRect(QPoint(0, 0), c.size)), asRgb32(QImage(path)));
        EXPECT_EQ(form.CurPath, folder.path() + "/");
        EXPECT_EQ(form.CommonDialog1.FileName, path);
        EXPECT_EQ(form.cursor().shape(), Qt::ArrowCursor) << "the pointer is back to normal";
    }
}

TEST(OpenPicture, TheClipboardGetsThePictureOnlyWhenTransferIsOne)
{
    TempConfig config;
    QTemporaryDir folder;
    frmMain form;
    startForm(form);
    const QImage picture = blockImage(50, 30, 2);
    const QString path = writePicture(folder.path() + "/c.bmp", picture, "bmp");
    for (int16_t transfer : {int16_t(0), int16_t(2), int16_t(-1), int16_t(1)}) {
        SCOPED_TRACE(transfer);
        setClipboardText("held before");
        form.TransClipboard = transfer;
        Module2::LoadPictureFile(path);
        EXPECT_EQ(asRgb32(form.Picture2->Picture()), asRgb32(picture));
        if (transfer == 1) {
            EXPECT_EQ(clipboardImage().convertToFormat(QImage::Format_RGB32), asRgb32(picture));
            EXPECT_FALSE(clipboardTargets().contains("UTF8_STRING"));
        } else {
            EXPECT_EQ(clipboardData("UTF8_STRING"), "held before");
            EXPECT_FALSE(clipboardTargets().contains("image/png"));
        }
    }
}

TEST(OpenPicture, AMissingFileOrANonPictureChangesNothingButCurPath)
{
    TempConfig config;
    QTemporaryDir folder, other;
    frmMain form;
    startForm(form);
    const QImage before = blockImage(30, 20, 1);
    form.Picture2->setPicture(before);
    form.CurPath = other.path() + "/";
    QFile notes(folder.path() + "/notes.txt");
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("not a picture at all\n");
    notes.close();
    struct Case {
        QString path;
        QString message;
    };
    const Case cases[] = {{folder.path() + "/missing.bmp", "File not found"},
                          {notes.fileName(), "Invalid picture"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        setClipboardText("held before");
        form.CurPath = other.path() + "/";
        ModalScript script;
        QString title, text;
        bool hourglassDuringMessage = false;
        script.expect(choose(c.path, nullptr, 3));
        script.expect([&](QDialog& box) {
            title = box.windowTitle();
            text = messageText(box);
            hourglassDuringMessage = form.cursor().shape() == Qt::WaitCursor;
            return int(QMessageBox::Ok);
        });
        form.mnuOpen_Click();
        EXPECT_EQ(script.pending(), 0);
        EXPECT_EQ(title, "Error");
        EXPECT_EQ(text, c.message);
        EXPECT_TRUE(hourglassDuringMessage);
        EXPECT_EQ(form.cursor().shape(), Qt::ArrowCursor);
        EXPECT_EQ(asRgb32(form.Picture2->Picture()), asRgb32(before));
        EXPECT_EQ(form.Picture2->size(), before.size() + QSize(4, 4));
        EXPECT_EQ(clipboardData("UTF8_STRING"), "held before");
        EXPECT_EQ(Module2::MruLast, 0);
        EXPECT_FALSE(form.mnuFileArray.at(0)->isVisible());
        EXPECT_EQ(form.CurPath, QFileInfo(c.path).absolutePath() + "/");
    }
}

TEST(OpenPicture, CancelEndsSilentlyAndChangesNothing)
{
    TempConfig config;
    QTemporaryDir folder;
    frmMain form;
    startForm(form);
    const QImage before = blockImage(30, 20, 1);
    form.Picture2->setPicture(before);
    form.CurPath = folder.path() + "/";
    ModalScript script;
    script.expect(cancel());
    form.mnuOpen_Click();
    pump(100);
    EXPECT_EQ(script.pending(), 0);
    EXPECT_EQ(script.seen, QStringList{"開く"});
    EXPECT_EQ(form.CurPath, folder.path() + "/");
    EXPECT_EQ(asRgb32(form.Picture2->Picture()), asRgb32(before));
    EXPECT_EQ(form.cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(Module2::MruLast, 0);
}

TEST(OpenPicture, OpenedGifSavedAsBmpHoldsThePictureAsShown)
{
    TempConfig config;
    QTemporaryDir folder;
    frmMain form;
    startForm(form);
    form.TransClipboard = 0;
    const QImage picture = blockImage(48, 32, 3);
    ModalScript script;
    script.expect(choose(writePicture(folder.path() + "/g.gif", picture, "gif")));
    script.expect(choose(folder.path() + "/g.bmp"));
    form.mnuOpen_Click();
    form.mnuSaveAs_Click();
    EXPECT_EQ(script.pending(), 0);
    EXPECT_TRUE(startsWith(folder.path() + "/g.bmp", "BM"));
    EXPECT_EQ(asRgb32(QImage(folder.path() + "/g.bmp")), asRgb32(picture));
}
