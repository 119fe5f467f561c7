// Opening picture files: the dialog, the main picture, the clipboard and
// the failures the loader reports.
#include "app/file_commands.h"
#include "files/converter.h"
#include "files/files.h"
#include "files_fixtures.h"

#include <QAction>
#include <QBuffer>
#include <QImageReader>
#include <QSettings>
#include <functional>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <fcntl.h>
#include <malloc.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace KavriTest;
using namespace FilesTest;

namespace {
class OpenPicture : public StartedKavriWithFolder { };
}  // namespace

TEST_F(OpenPicture, TheDialogStartsInCurPathWithAnEmptyNameAndFourEntries)
{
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
    EXPECT_EQ(seen.filters,
        (QStringList{"ﾋﾞｯﾄﾏｯﾌﾟ(*.bmp) (*.bmp)", "GIFﾌｧｲﾙ(*.gif) (*.gif)", "JPEGﾌｧｲﾙ(*.jpg) (*.jpg)",
            "PNGﾌｧｲﾙ(*.png) (*.png)", "すべてのﾌｧｲﾙ(*.*) (*)"}));
    // The file need not exist for the dialog to take it.
    EXPECT_EQ(seen.mode, QFileDialog::AnyFile);
}

TEST_F(OpenPicture, BmpGifAndJpegBecomeTheMainPicture)
{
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

TEST_F(OpenPicture, TheClipboardGetsThePictureOnlyWhenTransferIsOne)
{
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

TEST_F(OpenPicture, AMissingFileOrANonPictureChangesNothingButCurPath)
{
    QTemporaryDir other;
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
    const Case cases[] = {
        {folder.path() + "/missing.bmp", "File not found"}, {notes.fileName(), "Invalid picture"}};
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
        EXPECT_EQ(form.recentFiles.MruLast, 0);
        EXPECT_FALSE(form.mnuFileArray.at(0)->isVisible());
        EXPECT_EQ(form.CurPath, QFileInfo(c.path).absolutePath() + "/");
    }
}

TEST_F(OpenPicture, CancelEndsSilentlyAndChangesNothing)
{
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
    EXPECT_EQ(form.recentFiles.MruLast, 0);
}

TEST_F(OpenPicture, OpenedGifSavedAsBmpHoldsThePictureAsShown)
{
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

TEST_F(OpenPicture, SomethingThatIsNotARegularFileIsRefusedBeforeReading)
{
    const QImage before = blockImage(30, 20, 1);
    form.Picture2->setPicture(before);
    const QString fifo = folder.path() + "/pipe.bmp";
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Should the reader wait on the pipe, a late writer ends the wait so
    // that the test fails instead of hanging.
    std::thread lateWriter([&] {
        QThread::msleep(3000);
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    });
    for (const QString& path : {fifo, QString("/dev/null"), QString("/dev/zero")}) {
        SCOPED_TRACE(path.toStdString());
        ModalScript script;
        QString title, text;
        script.expectMessage(&title, &text);
        QElapsedTimer took;
        took.start();
        Module2::LoadPictureFile(path);
        EXPECT_LT(took.elapsed(), 2000);
        EXPECT_EQ(script.pending(), 0);
        EXPECT_EQ(title, "Error");
        EXPECT_EQ(text, "Path/File access error");
        EXPECT_EQ(asRgb32(form.Picture2->Picture()), asRgb32(before));
        EXPECT_EQ(form.recentFiles.MruLast, 0);
    }
    lateWriter.join();
}

namespace {

// Loads a picture with freshly allocated memory filled with the given byte,
// so that pixels the reader never wrote show that byte.
QImage loadOverFilledMemory(const QString& path, int fill, int* error)
{
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_PERTURB, fill);
    QImage picture;
    *error = 0;
    try {
        picture = Runtime::LoadPicture(path).convertToFormat(QImage::Format_ARGB32);
    } catch (const Runtime::RuntimeError& e) {
        *error = e.number();
    }
    mallopt(M_PERTURB, 0);
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    return picture;
}

bool oneColour(const QImage& picture, const QRect& area)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (picture.pixel(x, y) != picture.pixel(area.topLeft()))
                return false;
    return true;
}

QString truncatedCopy(const QString& path, qint64 bytes, const QString& name)
{
    QFile in(path);
    EXPECT_TRUE(in.open(QIODevice::ReadOnly));
    QByteArray data = in.read(bytes);
    if (name.endsWith("topdown.bmp"))  // the same rows, stored top row first
        qToLittleEndian<qint32>(-qFromLittleEndian<qint32>(data.constData() + 22), data.data() + 22);
    QFile out(QFileInfo(path).absolutePath() + "/" + name);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(data);
    return out.fileName();
}

}  // namespace

TEST(ReadPicture, ATruncatedPictureNeverShowsMemoryItDidNotWrite)
{
    QTemporaryDir folder;
    const QImage picture = patternImage(320, 240, 4);
    const QString bmp24 = writePicture(folder.path() + "/24.bmp", picture, "bmp");
    const QString bmp8 =
        writePicture(folder.path() + "/8.bmp", picture.convertToFormat(QImage::Format_Indexed8), "bmp");
    const QString bmp1 =
        writePicture(folder.path() + "/1.bmp", picture.convertToFormat(QImage::Format_Mono), "bmp");
    const QString rle = folder.path() + "/rle.bmp";
    ASSERT_EQ(runProgram("convert", {bmp8, "-compress", "RLE", "BMP3:" + rle}), 0);
    const QString gif = writePicture(folder.path() + "/p.gif", blockImage(320, 240, 4), "gif");
    const QString jpg = writePicture(folder.path() + "/p.jpg", picture, "jpg");
    struct Case {
        QString path;
        qint64 bytes;  // kept of the file
        QString name;
        QRect undecoded;  // must show one colour
    };
    const Case cases[] = {
        {bmp24, 1000, "a.bmp", QRect(0, 0, 320, 240)},
        {bmp24, 54 + 960 * 100 + 500, "b.bmp", QRect(0, 0, 320, 140)},
        {bmp24, 54 + 960 * 100 + 500, "topdown.bmp", QRect(0, 100, 320, 140)},
        {bmp24, QFileInfo(bmp24).size() - 2, "c.bmp", QRect(0, 0, 320, 1)},
        {bmp8, 54 + 1024 + 320 * 60, "d.bmp", QRect(0, 0, 320, 180)},
        {bmp1, 62 + 40 * 200 + 7, "e.bmp", QRect(0, 0, 320, 40)},
        {rle, QFileInfo(rle).size() / 3, "f.bmp", QRect(0, 0, 320, 20)},
        {gif, 1000, "g.gif", QRect(0, 220, 320, 20)},
        {jpg, 1000, "h.jpg", QRect(0, 220, 320, 20)},
        {jpg, QFileInfo(jpg).size() / 2, "i.jpg", QRect(0, 220, 320, 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString path = truncatedCopy(c.path, c.bytes, c.name);
        int firstError = 0, secondError = 0;
        const QImage first = loadOverFilledMemory(path, 0x5a, &firstError);
        const QImage second = loadOverFilledMemory(path, 0xc3, &secondError);
        EXPECT_EQ(firstError, secondError);
        if (firstError) {
            EXPECT_EQ(firstError, Runtime::errInvalidPicture);
            continue;
        }
        EXPECT_EQ(first, second) << "the picture changes with what the memory held";
        EXPECT_TRUE(oneColour(first, c.undecoded));
    }
}

namespace {

QString writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    return path;
}

// A run-length BMP of any stated size whose runs end at once: 120 bytes
// for 4 bits a pixel.
QByteArray runLengthBmp(int bits, qint32 width, qint32 height)
{
    const int palette = (1 << bits) * 4;
    QByteArray data(54 + palette, '\0');
    char* d = data.data();
    d[0] = 'B';
    d[1] = 'M';
    qToLittleEndian<quint32>(54 + palette + 2, d + 2);
    qToLittleEndian<quint32>(54 + palette, d + 10);
    qToLittleEndian<quint32>(40, d + 14);
    qToLittleEndian<qint32>(width, d + 18);
    qToLittleEndian<qint32>(height, d + 22);
    qToLittleEndian<quint16>(1, d + 26);
    qToLittleEndian<quint16>(bits, d + 28);
    qToLittleEndian<quint32>(bits == 4 ? 2 : 1, d + 30);
    return data + QByteArray("\x00\x01", 2);  // end of the picture
}

// A progressive JPEG whose last scan is repeated until the file has the
// number of scans asked for; the repeats refine nothing.
QByteArray jpegWithScans(int scans, const QImage& picture = blockImage(64, 48, 3))
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    EXPECT_TRUE(writer.write(picture));
    const QByteArray written = buffer.data();
    const qsizetype end = written.size() - 2;  // the end marker
    const qsizetype last = written.lastIndexOf("\xff\xda");
    QByteArray data = written.left(end);
    for (int i = int(written.count("\xff\xda")); i < scans; ++i)
        data += written.mid(last, end - last);
    return data + "\xff\xd9";
}

}  // namespace

TEST(ReadPicture, PicturesBeyondQtsAllocationLimitOrWithThousandsOfScansAreRefusedAtOnce)
{
    QTemporaryDir folder;
    // Qt's limit, at four bytes a pixel: this many rows of 8192 pixels.
    const qint32 rowsAtLimit = qint32((qint64(QImageReader::allocationLimit()) << 20) / 4 / 8192);
    QImage gray(4000, 4000, QImage::Format_Grayscale8);
    gray.fill(128);
    const struct {
        const char* name;
        QByteArray data;
        QSize opensAs;  // empty: refused
    } cases[] = {
        {"rle4-huge.bmp", runLengthBmp(4, 11585, 11585), {}},
        {"rle4-just-over.bmp", runLengthBmp(4, 8192, rowsAtLimit + 1), {}},
        {"rle8-just-over-topdown.bmp", runLengthBmp(8, 8192, -(rowsAtLimit + 1)), {}},
        {"rle8-at-limit.bmp", runLengthBmp(8, 8192, rowsAtLimit), {8192, rowsAtLimit}},
        {"rle4-small.bmp", runLengthBmp(4, 64, 32), {64, 32}},
        // libjpeg's script for colour has 10 scans, about 5 passes over
        // the picture; the repeated scan is one over the brightness, 2/3
        // of the picture's blocks with the colour at half resolution.
        {"progressive.jpg", jpegWithScans(10), {64, 48}},
        {"40-scans.jpg", jpegWithScans(40), {64, 48}},
        {"200-scans.jpg", jpegWithScans(200), {}},
        {"20000-scans.jpg", jpegWithScans(20000), {}},
        {"large-1000-scans.jpg", jpegWithScans(1000, gray), {}},
    };
    EXPECT_EQ(cases[0].data.size(), 120);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeBytes(folder.filePath(c.name), c.data);
        QElapsedTimer took;
        took.start();
        int error = 0;
        QSize opened;
        try {
            opened = Runtime::LoadPicture(path).size();
        } catch (const Runtime::RuntimeError& e) {
            error = e.number();
        }
        EXPECT_LT(took.elapsed(), 1000);
        EXPECT_EQ(error, c.opensAs.isEmpty() ? int(Runtime::errInvalidPicture) : 0);
        EXPECT_EQ(opened, c.opensAs);
    }

    // Open says so with the message of any file that is not a picture.
    TempConfig config;
    frmMain form{KavriTest::platformParts()};
    startForm(form);
    const QImage before = blockImage(30, 20, 1);
    form.Picture2->setPicture(before);
    for (const char* name : {"rle4-huge.bmp", "20000-scans.jpg"}) {
        SCOPED_TRACE(name);
        ModalScript script;
        QString title, text;
        script.expectMessage(&title, &text);
        Module2::LoadPictureFile(folder.filePath(name));
        EXPECT_EQ(script.pending(), 0);
        EXPECT_EQ(title, "Error");
        EXPECT_EQ(text, "Invalid picture");
        EXPECT_EQ(asRgb32(form.Picture2->Picture()), asRgb32(before));
    }
}

TEST_F(OpenPicture, TheFileIsReadOnceForTheMainPictureAndTheClipboard)
{
    form.TransClipboard = 1;
    const QImage picture = blockImage(40, 30, 2);
    const QString path = writePicture(folder.filePath("once.png"), picture, "png");
    // The kernel tells every open of the file; with the closes between
    // them, two opens are never merged into one event.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(path).constData(), IN_OPEN | IN_CLOSE), 0);
    Module2::LoadPictureFile(path);
    int opens = 0;
    alignas(inotify_event) char events[4096];
    for (ssize_t got; (got = ::read(watch, events, sizeof events)) > 0;)
        for (char* at = events; at < events + got;
             at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
            opens += (reinterpret_cast<inotify_event*>(at)->mask & IN_OPEN) != 0;
    ::close(watch);
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(asRgb32(form.Picture2->Picture()), asRgb32(picture));
    EXPECT_EQ(clipboardImage().convertToFormat(QImage::Format_RGB32), asRgb32(picture));
}

// Until a folder is stored, Open and Save As start where the user keeps
// pictures (the desktop's Pictures folder, else the home folder), never in
// the program's folder; a stored folder still rules.
TEST(FileDialogFolder, TheDialogsStartInThePicturesFolderUntilAFolderIsStored)
{
    QTemporaryDir home, stored;
    const QByteArray homeBefore = qgetenv("HOME");
    qputenv("HOME", home.path().toLocal8Bit());
    struct Case {
        const char* what;
        std::function<void(const TempConfig&)> prepare;
        QString start;
    };
    const Case cases[] = {
        {"no Pictures folder", [](const TempConfig&) {}, home.path()},
        {"Pictures", [&](const TempConfig&) { QDir(home.path()).mkdir("Pictures"); },
            home.path() + "/Pictures"},
        {"the desktop's own name for it",
            [&](const TempConfig& config) {
                QDir(home.path()).mkdir("Bilder");
                QFile dirs(config.path() + "/user-dirs.dirs");
                ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
                dirs.write("XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
            },
            home.path() + "/Bilder"},
        {"a stored folder",
            [&](const TempConfig& config) {
                QSettings(config.storeFile(), QSettings::IniFormat)
                    .setValue("Startup/InitDir", stored.path() + "/");
            },
            stored.path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempConfig config;
        c.prepare(config);
        frmMain form{KavriTest::platformParts()};
        startForm(form);
        EXPECT_EQ(form.CurPath, c.start + "/");
        for (void (frmMain::*command)() : {&frmMain::mnuOpen_Click, &frmMain::mnuSaveAs_Click}) {
            ModalScript script;
            QString directory;
            script.expect([&](QDialog& dialog) {
                directory = fileDialog(dialog).directory().absolutePath();
                return int(QDialog::Rejected);
            });
            (form.*command)();
            EXPECT_EQ(script.pending(), 0);
            EXPECT_EQ(directory, c.start);
        }
        QDir(home.path()).removeRecursively();
        QDir().mkpath(home.path());
    }
    qputenv("HOME", homeBefore);
}
