// Saving the main picture: BMP directly, JPEG through morvel, chosen by the
// name alone; what the dialog proposes; failures and their messages.
#include "app/file_commands.h"
#include "files/converter.h"
#include "files/files.h"
#include "files_fixtures.h"

#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <cstring>
#include <cerrno>
#include <fcntl.h>
#include <sys/mount.h>

using namespace KavriTest;
using namespace FilesTest;

namespace {

bool convertersEnded()
{
    return waitFor([] { return Module2::RunningConverters() == 0; }, 20000);
}

// What saving left in the per-user runtime folder: nothing, as the
// converter's picture lives in memory only.
QStringList converterFiles()
{
    return QDir(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/Kavri").entryList(QDir::Files | QDir::Hidden);
}

void saveAs(frmMain& form, const QString& path, int filterIndex = -1, DialogSeen* seen = nullptr)
{
    ModalScript script;
    script.expect(choose(path, seen, filterIndex));
    form.mnuSaveAs_Click();
    EXPECT_EQ(script.pending(), 0);
}

class SavePicture : public StartedKavriSaving { };

}  // namespace

TEST_F(SavePicture, TheNameDecidesTheFormatAndANameWithoutExtensionGetsTheFilters)
{
    const QImage picture = blockImage(96, 64, 1);
    form.Picture2->setPicture(picture);
    enum Written { Bmp, Jpeg, Png };
    struct Case {
        QString typed;
        int filterIndex;  // -1: as the dialog comes up (the first entry)
        QString written;
        Written format;
    };
    const Case cases[] = {
        {"PIC.JPG", -1, "PIC.JPG", Jpeg},
        {"pic.Jpg", 0, "pic.Jpg", Jpeg},
        {"pic.jpeg", 0, "pic.jpeg", Jpeg},
        {"pic.JPEG", 2, "pic.JPEG", Jpeg},
        {"desk2", 1, "desk2.jpg", Jpeg},
        {"desk2", 0, "desk2.bmp", Bmp},
        {"desk2", -1, "desk2.bmp", Bmp},
        {"desk2", 2, "desk2.png", Png},
        {"xjpg", 1, "xjpg.jpg", Jpeg},
        {"picjpg", 0, "picjpg.bmp", Bmp},
        {"my.picjpg", 0, "my.picjpg", Jpeg},
        {"a.bmp", 1, "a.bmp", Bmp},
        {"pic.PNG", 0, "pic.PNG", Png},
        {"with blank.jpg", -1, "with blank.jpg", Jpeg},
        {"two  blanks and -Q5 x.jpg", -1, "two  blanks and -Q5 x.jpg", Jpeg},
    };
    const QByteArray magic[] = {"BM", "\xFF\xD8\xFF", "\x89PNG"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString() + " filter " + std::to_string(c.filterIndex));
        QTemporaryDir target(folder.path() + "/t-XXXXXX");
        saveAs(form, target.path() + "/" + c.typed, c.filterIndex);
        ASSERT_TRUE(convertersEnded());
        // Exactly the one file, under exactly that name.
        EXPECT_EQ(QDir(target.path()).entryList(QDir::Files), QStringList{c.written});
        const QString written = target.path() + "/" + c.written;
        EXPECT_TRUE(startsWith(written, magic[c.format]));
        QImage read(written);
        ASSERT_FALSE(read.isNull());
        if (c.format == Jpeg)
            EXPECT_LT(meanDifference(read, picture), 8.0);
        else
            EXPECT_EQ(asRgb32(read), asRgb32(picture));
        EXPECT_EQ(form.CurPath, target.path() + "/");
        EXPECT_EQ(form.cursor().shape(), Qt::ArrowCursor);
    }
    EXPECT_EQ(converterFiles(), QStringList{});
}

TEST_F(SavePicture, PngKeepsEveryPixel)
{
    const QImage picture = patternImage(333, 217, 5);
    form.Picture2->setPicture(picture);
    saveAs(form, folder.path() + "/round.png");
    form.Picture2->setPicture(QImage());
    ModalScript script;
    script.expect(choose(folder.path() + "/round.png"));
    form.mnuOpen_Click();
    EXPECT_EQ(script.pending(), 0);
    EXPECT_EQ(differingPixels(form.Picture2->Image(), picture), 0);
}

TEST_F(SavePicture, TheDialogProposesTheLastChosenPath)
{
    QTemporaryDir other;
    form.TransClipboard = 0;
    form.CurPath = other.path() + "/";
    DialogSeen first, afterOpen, afterSave;
    saveAs(form, folder.path() + "/first.bmp", -1, &first);
    EXPECT_EQ(first.title, "名前を付けて保存");
    EXPECT_EQ(first.directory, other.path());
    EXPECT_EQ(first.proposed, "");
    EXPECT_EQ(
        first.filters, (QStringList{"ﾋﾞｯﾄﾏｯﾌﾟ(*.bmp) (*.bmp)", "JPEG(*.jpg) (*.jpg)", "PNG(*.png) (*.png)"}));
    EXPECT_TRUE(first.confirmsOverwrite);

    QTemporaryDir pics;
    const QString opened = writePicture(pics.path() + "/opened.gif", blockImage(20, 20), "gif");
    ModalScript script;
    script.expect(choose(opened));
    form.mnuOpen_Click();
    saveAs(form, pics.path() + "/a.jpg", -1, &afterOpen);
    EXPECT_EQ(afterOpen.directory, pics.path());
    EXPECT_EQ(afterOpen.proposed, "opened.gif");
    ASSERT_TRUE(convertersEnded());
    EXPECT_EQ(form.CurPath, pics.path() + "/");
    saveAs(form, pics.path() + "/b.bmp", -1, &afterSave);
    EXPECT_EQ(afterSave.directory, pics.path());
    EXPECT_EQ(afterSave.proposed, "a.jpg");
}

TEST_F(SavePicture, TwoJpegSavesInQuickSuccessionBothComeOutRight)
{
    const QImage first = blockImage(1280, 1024, 0);
    const QImage second = blockImage(1280, 1024, 2);
    form.Picture2->setPicture(first);
    saveAs(form, folder.path() + "/first.jpg");
    form.Picture2->setPicture(second);
    saveAs(form, folder.path() + "/second.jpg");
    ASSERT_TRUE(convertersEnded());
    EXPECT_LT(meanDifference(QImage(folder.path() + "/first.jpg"), first), 8.0);
    EXPECT_LT(meanDifference(QImage(folder.path() + "/second.jpg"), second), 8.0);
    EXPECT_EQ(converterFiles(), QStringList{});
}

TEST(PictureFile, TheConvertersPictureIsASealedMemoryFileOnlyMorvelGets)
{
    TempConfig config;
    const QImage picture = blockImage(37, 21, 2);
    const Runtime::Result<Module2::ConverterPicture> made = Module2::ConverterPicture::of(picture);
    ASSERT_TRUE(made.ok()) << made.failure().message.toStdString();
    const Module2::ConverterPicture& bmp = *made;
    EXPECT_EQ(differingPixels(QImage(bmp.path(), "BMP"), picture), 0);
    EXPECT_EQ(fcntl(bmp.descriptor(), F_GET_SEALS) & (F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW),
        F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW);
    QFile again(bmp.path());
    EXPECT_FALSE(again.open(QIODevice::WriteOnly)) << "the picture can no longer be changed";
    // Another program Kavri starts does not inherit it.
    QByteArray out;
    ASSERT_EQ(
        runProgram("sh",
            {"-c", QString("test -e /proc/self/fd/%1 && echo open || echo closed").arg(bmp.descriptor())},
            &out),
        0);
    EXPECT_EQ(out.trimmed(), "closed");
}

// Nothing goes through the runtime folder any more: whatever was planted
// there is neither refused nor used.
TEST(PictureFile, APlantedConverterFolderIsNeverUsed)
{
    QTemporaryDir runtime, elsewhere;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    struct Case {
        const char* what;
        std::function<void(const QString&)> plant;
    };
    const Case cases[] = {{"a link", [&](const QString& at) { QFile::link(elsewhere.path(), at); }},
        {"open to others",
            [](const QString& at) {
                QDir().mkdir(at);
                QFile::setPermissions(at,
                    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                        QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
            }},
        {"a file", [](const QString& at) {
             QFile f(at);
             f.open(QIODevice::WriteOnly);
         }}};
    TempConfig config;
    frmMain form{KavriTest::platformParts()};
    startForm(form);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString at = runtime.path() + "/Kavri";
        QDir(at).removeRecursively();
        QFile::remove(at);
        c.plant(at);
        QTemporaryDir target;
        form.Picture2->setPicture(blockImage(64, 48, 4));
        saveAs(form, target.path() + "/x.jpg");
        ASSERT_TRUE(convertersEnded());
        EXPECT_LT(meanDifference(QImage(target.path() + "/x.jpg"), blockImage(64, 48, 4)), 8.0);
        EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
        QFile::remove(at);
        QDir(at).removeRecursively();
    }
}

TEST_F(SavePicture, AConversionThatFailsIsReported)
{
    // A device that is always full: only morvel finds it cannot write there.
    const QString target = folder.path() + "/a.jpg";
    ASSERT_TRUE(QFile::link("/dev/full", target));
    ModalScript script;
    QString title, text, question;
    script.expect([&](QDialog& dialog) {
        answerNestedBox(QMessageBox::Yes, &question);
        return choose(target)(dialog);
    });
    script.expectMessage(&title, &text);
    form.mnuSaveAs_Click();
    // The command returned at once; the report comes when morvel ends.
    EXPECT_EQ(form.CurPath, folder.path() + "/");
    EXPECT_EQ(form.cursor().shape(), Qt::ArrowCursor);
    ASSERT_TRUE(waitFor([&] { return script.pending() == 0; }, 20000));
    EXPECT_EQ(title, "Error");
    EXPECT_TRUE(text.startsWith(target + "\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\n\nOutput file write error")) << text.toStdString();
    EXPECT_EQ(Module2::RunningConverters(), 0);
    EXPECT_EQ(converterFiles(), QStringList{});
}

// morvel takes names up to 255 bytes; it is handed the last part of the
// target's, in the target's folder, so a JPEG goes wherever a PNG does.
TEST_F(SavePicture, ATargetLongerThanTheConverterTakesIsWrittenAsAnyOther)
{
    const QImage picture = blockImage(64, 48, 2);
    form.Picture2->setPicture(picture);
    const QString deep = folder.path() + "/" + QString(120, 'd');
    ASSERT_TRUE(QDir().mkdir(deep));
    const QString target = deep + "/" + QString(140, 'n') + ".jpg";
    ASSERT_GT(QFile::encodeName(target).size(), 255);
    saveAs(form, target);
    ASSERT_TRUE(convertersEnded());
    EXPECT_LT(meanDifference(QImage(target), picture), 8.0);
    EXPECT_EQ(QDir(deep).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(target).fileName()});
}

TEST_F(SavePicture, AConverterFailingOnItsErrorStreamShowsThatText)
{
    // A picture morvel refuses, handed to it as the converter does.
    const Runtime::Result<Module2::ConverterPicture> bad =
        Module2::ConverterPicture::of(QByteArray("BM not really a bitmap"));
    ASSERT_TRUE(bad.ok());
    ModalScript script;
    QString title, text;
    script.expectMessage(&title, &text);
    ASSERT_TRUE(Module2::StartConverter(
        form.converter, *bad, folder.path() + "/bad.jpg", {}, Module2::ReportConversion));
    ASSERT_TRUE(waitFor([&] { return script.pending() == 0; }, 20000));
    EXPECT_EQ(title, "Error");
    QProcess direct;
    QFile again(folder.path() + "/bad.bmp");
    ASSERT_TRUE(again.open(QIODevice::WriteOnly));
    again.write("BM not really a bitmap");
    again.close();
    direct.start(QString(KAVRI_BIN_DIR) + "/morvel", {again.fileName(), folder.path() + "/x.jpg"});
    ASSERT_TRUE(direct.waitForFinished());
    const QString stderrText = QString::fromLocal8Bit(direct.readAllStandardError()).trimmed();
    ASSERT_FALSE(stderrText.isEmpty());
    EXPECT_EQ(text, folder.path() + "/bad.jpg\n\n" + stderrText);
    EXPECT_EQ(converterFiles(), QStringList{});
}

// BMP bytes under another format's name would be read as that format.
TEST_F(SavePicture, ANameOfAFormatKavriDoesNotWriteIsRefused)
{
    form.Picture2->setPicture(blockImage(32, 16, 1));
    form.CurPath = "/before/";
    for (const QString typed : {"h1.gif", ".webp", "scan.TIFF"}) {
        SCOPED_TRACE(typed.toStdString());
        for (int filterIndex : {0, 1, 2}) {
            ModalScript script;
            QString title, text;
            script.expect(choose(folder.path() + "/" + typed, nullptr, filterIndex));
            script.expectMessage(&title, &text);
            form.mnuSaveAs_Click();
            EXPECT_EQ(script.pending(), 0);
            EXPECT_EQ(title, "Error");
            EXPECT_EQ(text.toStdString(),
                (typed +
                    " の形式では保存できません。保存できる形式は BMP (.bmp)、JPEG (.jpg、.jpeg)、PNG (.png) "
                    "です。")
                    .toStdString());
        }
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{});
        EXPECT_EQ(form.CurPath, "/before/");
        EXPECT_EQ(form.cursor().shape(), Qt::ArrowCursor);
    }
}

TEST_F(SavePicture, AnUnwritableTargetFolderIsReported)
{
    form.CurPath = folder.path() + "/";
    // A folder without write rights; the superuser gets a read-only file
    // system there instead.
    const QString locked = folder.path() + "/locked";
    QDir().mkdir(locked);
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
    bool mounted = false;
    {
        QFile probe(locked + "/probe");
        if (probe.open(QIODevice::WriteOnly)) {
            probe.remove();
            mounted = mount("tmpfs", locked.toLocal8Bit().constData(), "tmpfs", MS_RDONLY, "size=64k") == 0;
            ASSERT_TRUE(mounted) << std::strerror(errno);
        }
    }
    struct Unmount {
        QByteArray path;
        bool mounted;
        ~Unmount()
        {
            if (mounted)
                umount2(path.constData(), MNT_DETACH);
        }
    } unmount{locked.toLocal8Bit(), mounted};
    {
        ModalScript script;
        QString title, text;
        script.expect(choose(locked + "/p.bmp"));
        script.expectMessage(&title, &text);
        form.mnuSaveAs_Click();
        EXPECT_EQ(script.pending(), 0);
        EXPECT_EQ(title, "Error");
        EXPECT_EQ(text, "Permission denied");
        EXPECT_FALSE(QFile::exists(locked + "/p.bmp"));
        EXPECT_EQ(form.CurPath, folder.path() + "/");
        EXPECT_EQ(form.cursor().shape(), Qt::ArrowCursor);
    }
    {
        ModalScript script;
        QString title, text;
        script.expect(choose(locked + "/p.jpg"));
        script.expectMessage(&title, &text);
        form.mnuSaveAs_Click();
        ASSERT_TRUE(waitFor([&] { return script.pending() == 0; }, 20000));
        EXPECT_EQ(title, "Error");
        EXPECT_EQ(text, "Permission denied") << "the system's reason, not the converter's";
        EXPECT_FALSE(QFile::exists(locked + "/p.jpg"));
        EXPECT_EQ(form.CurPath, folder.path() + "/");
    }
    QFile::setPermissions(folder.path() + "/locked", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(SavePicture, AnExistingFileIsReplacedOnlyAfterTheQuestion)
{
    const QImage picture = blockImage(40, 30, 1);
    form.Picture2->setPicture(picture);
    const QString path = folder.path() + "/there.bmp";
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old contents");
    old.close();
    form.CurPath = "/elsewhere/";
    // Refused, the dialog stays and the user cancels it; then confirmed.
    struct Case {
        QMessageBox::StandardButton answer;
        bool replaced;
        QString curPath;
    };
    const Case cases[] = {
        {QMessageBox::No, false, "/elsewhere/"}, {QMessageBox::Yes, true, folder.path() + "/"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.replaced);
        QString question;
        ModalScript script;
        script.expect([&](QDialog& dialog) {
            answerNestedBox(c.answer, &question);
            return choose(path)(dialog);
        });
        form.mnuSaveAs_Click();
        EXPECT_EQ(script.pending(), 0);
        EXPECT_TRUE(question.contains("there.bmp")) << question.toStdString();
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        if (c.replaced)
            EXPECT_EQ(asRgb32(QImage(path)), asRgb32(picture));
        else
            EXPECT_EQ(f.readAll(), "old contents");
        EXPECT_EQ(form.CurPath, c.curPath);
    }
}

TEST_F(SavePicture, TheOverwriteQuestionNamesTheFileWritten)
{
    const QImage picture = blockImage(40, 30, 2);
    form.Picture2->setPicture(picture);
    auto plant = [](const QString& path) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old contents");
    };
    // xjpg.jpg is there: the question is about it, and it is what is replaced.
    plant(folder.path() + "/xjpg.jpg");
    QString question;
    ModalScript script;
    script.expect([&](QDialog& dialog) {
        answerNestedBox(QMessageBox::Yes, &question);
        return choose(folder.path() + "/xjpg", nullptr, 1)(dialog);
    });
    form.mnuSaveAs_Click();
    EXPECT_EQ(script.pending(), 0);
    ASSERT_TRUE(convertersEnded());
    EXPECT_TRUE(question.startsWith("xjpg.jpg")) << question.toStdString();
    EXPECT_LT(meanDifference(QImage(folder.path() + "/xjpg.jpg"), picture), 8.0);

    // A file there under the very name typed is the one chosen, as the
    // dialog always takes an existing file: the question names it (refused
    // here, then the dialog is left with Cancel).
    plant(folder.path() + "/desk2");
    script.expect([&](QDialog& dialog) {
        answerNestedBox(QMessageBox::No, &question);
        return choose(folder.path() + "/desk2", nullptr, 1)(dialog);
    });
    form.mnuSaveAs_Click();
    EXPECT_EQ(script.pending(), 0);
    EXPECT_TRUE(question.startsWith("desk2 ")) << question.toStdString();
    EXPECT_FALSE(QFile::exists(folder.path() + "/desk2.jpg"));
}

TEST_F(SavePicture, CancelEndsSilently)
{
    form.CurPath = folder.path() + "/";
    ModalScript script;
    script.expect(cancel());
    form.mnuSaveAs_Click();
    pump(100);
    EXPECT_EQ(script.pending(), 0);
    EXPECT_EQ(script.seen, QStringList{"名前を付けて保存"});
    EXPECT_EQ(form.CurPath, folder.path() + "/");
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
    EXPECT_EQ(Module2::RunningConverters(), 0);
}

TEST_F(SavePicture, UnloadLetsRunningConvertersFinishAndLeavesNoTemporaryFile)
{
    const QImage picture = blockImage(1280, 1024, 3);
    form.Picture2->setPicture(picture);
    saveAs(form, folder.path() + "/late.jpg");
    Module2::WaitForConverters();
    EXPECT_EQ(Module2::RunningConverters(), 0);
    EXPECT_EQ(converterFiles(), QStringList{});
    EXPECT_LT(meanDifference(QImage(folder.path() + "/late.jpg"), picture), 8.0);
}

TEST_F(SavePicture, AConverterThatCannotStartIsReportedFromTheTable)
{
    auto writeConverter = [](const QString& path, const QByteArray& text, bool executable) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        f.close();
        QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner;
        if (executable)
            mode |= QFile::ExeOwner;
        f.setPermissions(mode);
    };
    struct Case {
        const char* what;
        std::function<void(const QString&)> place;
        QString text;
    };
    const Case cases[] = {
        {"missing", [](const QString&) {}, "The specified file was not found."},
        {"not executable", [&](const QString& at) { writeConverter(at, "#!/bin/sh\nexit 0\n", false); },
            "The operating system denied access to the specified file."},
        {"a folder", [](const QString& at) { QDir().mkdir(at); },
            "The operating system denied access to the specified file."},
        {"its interpreter missing",
            [&](const QString& at) { writeConverter(at, "#!/no/such/interpreter\n", true); },
            "予期せぬｴﾗｰです"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir bin, folder;
        form.converter.program = bin.path() + "/morvel";
        c.place(form.converter.program);
        ModalScript script;
        QString title, text;
        script.expect(choose(folder.path() + "/x.jpg"));
        script.expectMessage(&title, &text);
        form.mnuSaveAs_Click();
        EXPECT_EQ(script.pending(), 0);
        EXPECT_EQ(title, "ｴﾗｰ");
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(form.CurPath, folder.path() + "/");
        EXPECT_EQ(form.cursor().shape(), Qt::ArrowCursor);
        EXPECT_EQ(Module2::RunningConverters(), 0);
        EXPECT_TRUE(QDir(folder.path()).isEmpty());
        EXPECT_EQ(converterFiles(), QStringList{});
    }
}

// The command line's run: waited for, with every outcome in the status.
TEST(PictureFile, AWaitedConversionSaysWhetherTheFileIsCompleteAndWhyNot)
{
    PrivateRuntimeFolder runtime;
    QTemporaryDir folder, bin;
    const QString morvel = QString(KAVRI_BIN_DIR) + "/morvel", missing = bin.path() + "/morvel";
    struct Case {
        const char* what;
        QString converter, target;
        bool written;
        QString failure;  // how the message ends
    };
    const Case cases[] = {
        {"complete", morvel, folder.path() + "/a.jpg", true, {}},
        {"no such folder", morvel, folder.path() + "/none/a.jpg", false, "Path not found"},
        {"a folder in its place", morvel, folder.path() + "/dir.jpg", false, "Can't open output_file."},
        {"no converter", missing, folder.path() + "/b.jpg", false,
            missing + ": The specified file was not found."},
    };
    const QImage picture = blockImage(48, 32, 1);
    ASSERT_TRUE(QDir().mkdir(folder.path() + "/dir.jpg"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Runtime::Status written =
            PictureFile::write(picture, c.target, PictureFile::Format::Jpeg, {{c.converter}, {"-Q90"}, {}});
        EXPECT_EQ(written.ok(), c.written);
        EXPECT_EQ(Module2::RunningConverters(), 0);
        if (c.written) {
            EXPECT_LT(meanDifference(QImage(c.target), picture), 8.0);
            continue;
        }
        ASSERT_TRUE(written.failed());
        EXPECT_TRUE(written.failure().message.endsWith(c.failure)) << written.failure().message.toStdString();
        EXPECT_EQ(written.failure().number == Module2::errConverterNotStarted, c.converter == missing);
        EXPECT_FALSE(QFileInfo(c.target).isFile());
    }
}

namespace {

// The conversion begun while the picture is read: its rows come in pieces,
// each copied into the picture only when it is told of, as the screen
// reader fills its picture, so a morvel that read ahead of the telling
// would see rows still blank. With `stopAt`, the rows stop coming there.
// The rows stop coming at stopAt, if given; a JPEG not finished is dropped
// once they have all arrived.
Runtime::Status convertWhileArriving(const QImage& picture, const QString& converter, const QString& target,
    int stopAt = -1, bool finished = true)
{
    QImage growing(picture.size(), QImage::Format_RGB32);
    growing.fill(Qt::white);
    uchar* pixels = growing.bits();  // before the picture is shared
    Module2::JpegWhileReading jpeg({converter}, target, {"-Q90"});
    jpeg.started(growing);
    for (int row = 0; row < picture.height();) {
        if (row == stopAt) {
            jpeg.stopped();
            return Runtime::Failure{Runtime::errPathFileAccess, "stopped"};
        }
        const int to = std::min(picture.height(), row + 97);
        for (; row < to; ++row)
            std::memcpy(pixels + row * growing.bytesPerLine(), picture.constScanLine(row),
                size_t(growing.bytesPerLine()));
        jpeg.arrived(to);
        QThread::msleep(3);
    }
    if (!jpeg.isOf(growing))
        return Runtime::Failure{Runtime::errPathFileAccess, "not of the picture read"};
    if (!finished)
        return Runtime::Failure{Runtime::errPathFileAccess, "dropped"};
    return jpeg.finish();
}

}  // namespace

// The same outcome as the waited conversion of the finished picture, to
// the byte, though morvel starts before the rows are in.
TEST(PictureFile, AJpegBegunWhileThePictureIsReadEndsAsTheWaitedOne)
{
    PrivateRuntimeFolder runtime;
    QTemporaryDir folder, bin;
    const QString morvel = QString(KAVRI_BIN_DIR) + "/morvel", missing = bin.path() + "/morvel";
    // Tall enough for several of morvel's bands.
    const QImage picture = blockImage(300, 2000, 2);
    const struct {
        const char* what;
        QString converter;
        const char* folder;
    } cases[] = {
        {"complete", morvel, ""}, {"no such folder", morvel, "/none"}, {"no converter", missing, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString stem = folder.path() + c.folder + "/" + c.what;
        const QString waitedFile = stem + " waited.jpg", begunFile = stem + " begun.jpg";
        const Runtime::Status waited =
            PictureFile::write(picture, waitedFile, PictureFile::Format::Jpeg, {{c.converter}, {"-Q90"}, {}});
        const Runtime::Status begun = convertWhileArriving(picture, c.converter, begunFile);
        ASSERT_EQ(begun.ok(), waited.ok());
        if (waited.ok()) {
            QFile a(waitedFile), b(begunFile);
            ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
            EXPECT_EQ(b.readAll(), a.readAll());
            continue;
        }
        EXPECT_EQ(begun.failure().number, waited.failure().number);
        EXPECT_EQ(begun.failure().message, waited.failure().message);
        EXPECT_FALSE(QFile::exists(begunFile));
    }
}

TEST(PictureFile, AJpegWhoseRowsStopComingOrThatIsDroppedLeavesNoFile)
{
    PrivateRuntimeFolder runtime;
    const struct {
        const char* name;
        int stopAt;
        bool finished;
    } cases[] = {
        {"rows stop coming", 970, true},
        {"dropped once all rows arrived", -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString target = folder.path() + "/a.jpg";
        EXPECT_TRUE(convertWhileArriving(
            blockImage(300, 2000, 2), QString(KAVRI_BIN_DIR) + "/morvel", target, c.stopAt, c.finished)
                        .failed());
        // morvel has ended, taking its unfinished file with it.
        const QStringList left =
            QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
    }
}

// A name as long as a folder takes (up to 255 bytes) is replaced as any
// other: the new file is made under a name of its own length first.
TEST(PictureFile, ANameOfUpTo255BytesIsReplacedInEveryFormat)
{
    PrivateRuntimeFolder runtime;
    const QImage picture = blockImage(48, 32, 3);
    const struct {
        const char* extension;
        PictureFile::Format format;
    } formats[] = {{".png", PictureFile::Format::Png}, {".bmp", PictureFile::Format::Bmp},
        {".jpg", PictureFile::Format::Jpeg}};
    for (const auto& f : formats)
        for (int length : {248, 249, 255}) {
            SCOPED_TRACE(std::string(f.extension) + " " + std::to_string(length));
            QTemporaryDir folder;
            const QString name = QString(length - 4, 'n') + f.extension;
            QFile old(folder.filePath(name));
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("earlier");
            old.close();
            const Runtime::Status written = PictureFile::write(
                picture, folder.filePath(name), f.format, {{QString(KAVRI_BIN_DIR) + "/morvel"}, {}, {}});
            ASSERT_TRUE(written.ok()) << written.failure().message.toStdString();
            EXPECT_LT(meanDifference(QImage(folder.filePath(name)), picture), 8.0);
            EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
        }
}
