// The form runtime's own services.
#include "files/files.h"
#include "runtime/png_encoder.h"
#include "tests/support/kavri_test.h"

#include "runtime/settings_store.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <sched.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(Runtime, SavingAnEmptyPictureWritesOneBlackPixel)
{
    // Fresh memory comes filled with a pattern, so a pixel left unset shows.
    mallopt(M_PERTURB, 0x5a);
    QTemporaryDir dir;
    const QString path = dir.filePath("empty.bmp");
    Runtime::SavePicture(QImage(), path);
    mallopt(M_PERTURB, 0);
    const QImage saved(path);
    ASSERT_EQ(saved.size(), QSize(1, 1));
    EXPECT_EQ(saved.pixel(0, 0), qRgb(0, 0, 0));
}

TEST(Runtime, DelayTimerNeverFiresBeforeItsInterval)
{
    // Started at several points within a second, since a timer that rounds
    // its deadline to a nearby round figure fires early from some of them.
    Runtime::DelayTimer timer;
    timer.setInterval(500);
    for (int start = 0; start < 8; ++start) {
        KavriTest::pump(start * 37 % 100 + 30);
        QElapsedTimer clock;
        qint64 firedAfter = -1;
        timer.onTimer = [&] {
            firedAfter = clock.elapsed();
            timer.setEnabled(false);
        };
        clock.start();
        timer.setEnabled(true);
        ASSERT_TRUE(KavriTest::waitFor([&] { return firedAfter >= 0; }, 2000));
        EXPECT_GE(firedAfter, 500) << start;
    }
}

TEST(Runtime, SavedBmpHasTheBytesQtsOwnWriterGives)
{
    // Widths that need 0, 1, 2 and 3 bytes of row padding; several bands.
    QTemporaryDir dir;
    for (const QSize size : {QSize(4, 3), QSize(1, 1), QSize(2, 5), QSize(3, 2), QSize(1023, 700)}) {
        SCOPED_TRACE(QString("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        const QImage picture = KavriTest::patternImage(size.width(), size.height(), 3);
        const QString ours = dir.filePath("ours.bmp"), qts = dir.filePath("qt.bmp");
        Runtime::SavePicture(picture, ours);
        ASSERT_TRUE(picture.convertToFormat(QImage::Format_RGB888).save(qts, "BMP"));
        QFile a(ours), b(qts);
        ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        EXPECT_EQ(a.readAll(), b.readAll());
    }
}

TEST(Runtime, FastPngDecodesToTheSamePixels)
{
    // Heights below one band, at a band edge, and many bands; odd widths.
    for (const QSize size :
        {QSize(1, 1), QSize(7, 63), QSize(640, 64), QSize(333, 1000), QSize(1920, 1081)}) {
        SCOPED_TRACE(QString("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        const QImage picture = KavriTest::patternImage(size.width(), size.height(), 5);
        ASSERT_FALSE(picture.hasAlphaChannel()) << "the fast path is meant";
        const QByteArray png = Runtime::EncodePng(picture);
        ASSERT_FALSE(png.isEmpty());
        const QImage decoded = QImage::fromData(png, "PNG");
        EXPECT_EQ(KavriTest::differingPixels(decoded, picture), 0);
        // Another decoder than Qt's reads it as well.
        QTemporaryDir dir;
        QFile file(dir.filePath("p.png"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(png);
        file.close();
        QByteArray out;
        EXPECT_EQ(KavriTest::runProgram(
                      "identify", {"-regard-warnings", "-format", "%wx%h", file.fileName()}, &out),
            0);
        EXPECT_EQ(out, QString("%1x%2").arg(size.width()).arg(size.height()).toUtf8());
    }
    // Transparency is kept, through Qt's own writer.
    QImage clear(5, 5, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    EXPECT_EQ(QImage::fromData(Runtime::EncodePng(clear), "PNG").pixel(2, 2), qRgba(0, 0, 0, 0));
}

namespace {

// Noise (as a photo filters) in some places, drawn pattern elsewhere, so that
// bands change how they deflate, within a band and between bands.
QImage mixedPicture(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    QRandomGenerator random(22);
    for (int y = 0; y < height; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        const bool noisy = (y / 40) % 3 != 1;
        const int noiseFrom = (y / 40) % 2 ? 0 : width / 3;
        for (int x = 0; x < width; ++x)
            row[x] = noisy && x >= noiseFrom ? 0xff000000 | (random.generate() & 0xffffff)
                                             : qRgb((x / 50) * 40, (y / 70) * 30, 200);
    }
    return picture;
}

QString writtenPng(const QTemporaryDir& dir, const QByteArray& png)
{
    QFile file(dir.filePath("p.png"));
    file.open(QIODevice::WriteOnly);
    file.write(png);
    return file.fileName();
}

}  // namespace

TEST(Runtime, FastPngOfMixedScreensIsLosslessAndWellFormed)
{
    // 1x1, odd widths, and a large screen in many bands.
    for (const QSize size : {QSize(1, 1), QSize(3, 1), QSize(1, 300), QSize(641, 517), QSize(3841, 2161)}) {
        SCOPED_TRACE(QString("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        const QImage picture = mixedPicture(size.width(), size.height());
        const QByteArray png = Runtime::EncodePng(picture);
        ASSERT_FALSE(png.isEmpty());
        EXPECT_EQ(KavriTest::differingPixels(QImage::fromData(png, "PNG"), picture), 0);
        // libpng through ImageMagick checks every chunk's CRC and the stream's checksum.
        QTemporaryDir dir;
        QByteArray out;
        EXPECT_EQ(KavriTest::runProgram(
                      "identify", {"-regard-warnings", "-format", "%wx%h %#", writtenPng(dir, png)}, &out),
            0);
        EXPECT_TRUE(out.startsWith(QString("%1x%2 ").arg(size.width()).arg(size.height()).toUtf8()))
            << out.data();
    }
}

TEST(Runtime, FastPngGoesToItsSinkInPiecesAndStopsWhenRefused)
{
    const QImage picture = mixedPicture(1500, 1200);
    QByteArray joined;
    int pieces = 0;
    EXPECT_EQ(Runtime::EncodePngTo(picture,
                  [&](const char* data, qsizetype size) {
                      joined.append(data, size);
                      ++pieces;
                      return true;
                  }),
        Runtime::PngOutcome::Written);
    EXPECT_GT(pieces, 3);
    EXPECT_EQ(joined, Runtime::EncodePng(picture));

    int offered = 0;
    EXPECT_EQ(Runtime::EncodePngTo(picture,
                  [&](const char*, qsizetype) {
                      ++offered;
                      return offered < 2;
                  }),
        Runtime::PngOutcome::SinkRefused);
    EXPECT_EQ(offered, 2) << "nothing is offered after a refusal";
    EXPECT_EQ(Runtime::EncodePngTo(QImage(), [](const char*, qsizetype) { return true; }),
        Runtime::PngOutcome::NoMemory);
}

TEST(Runtime, EncoderThreadsFollowTheAffinityMask)
{
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(Runtime::UsableProcessors(), CPU_COUNT(&all));
    int first = 0;
    while (!CPU_ISSET(first, &all))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const int pinned = Runtime::UsableProcessors();
    // Encoding on one processor still gives the whole picture.
    const QImage picture = mixedPicture(800, 1000);
    const QImage decoded = QImage::fromData(Runtime::EncodePng(picture), "PNG");
    sched_setaffinity(0, sizeof all, &all);
    EXPECT_EQ(pinned, 1);
    EXPECT_EQ(KavriTest::differingPixels(decoded, picture), 0);
}

namespace {

QByteArray fileText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeText(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

}  // namespace

TEST(SettingsStore, EveryTextComesBackAsWritten)
{
    const QString values[] = {
        "",
        " lead",
        "trail ",
        "a,b",
        "a;b",
        "k=v",
        "\"q\"",
        "back\\slash",
        "C:\\dir\\",
        "/tmp/日本語/ﾋﾞｯﾄﾏｯﾌﾟ.bmp",
        "@at",
        "@@",
        "tab\there",
        "new\nline",
        QString("\x01") + "1",
        "\U0001F600",
        "%20",
        "[x]",
        "; not a comment",
        "nan",
    };
    for (const QString& value : values) {
        SCOPED_TRACE(value.toStdString());
        KavriTest::TempConfig config;
        writeText(config.storeFile(), "[Startup]\nMRU%20%201=old\n");
        ASSERT_TRUE(Runtime::SaveSettings(
            "Capture", {{"Startup", "MRU  1", value}, {"Capture", "EditerName", value}}));
        QSettings store(config.storeFile(), QSettings::IniFormat);
        EXPECT_EQ(store.value("Startup/MRU  1").toString(), value);
        EXPECT_EQ(store.value("Capture/EditerName").toString(), value);
        EXPECT_EQ(Runtime::GetSetting("Capture", "Startup", "MRU  1"), value);
    }
}

TEST(SettingsStore, OneWriteKeepsEveryOtherLineAsItWas)
{
    KavriTest::TempConfig config;
    writeText(config.storeFile(),
        "; kept comment\n"
        "[Startup]\n"
        "Top=15\n"
        "junk line without equals\n"
        "Odd Key=  spaced  \n"
        "Note=\"a quoted value\n"
        "Top=999 inside it\"\n"
        "MRU  1=/old.bmp ; trailing comment\n"
        "[Other]\n"
        "Top=7\n"
        "[Startup]\n"
        "Left=30\n");
    ASSERT_TRUE(Runtime::SaveSettings("Capture",
        {{"Startup", "Top", "150"}, {"Startup", "Left", "45"}, {"Startup", "Width", "4500"},
            {"Capture", "DelayTime", "2000"}, {"Startup", "MRU  1", "-"},
            {"Capture", "EditerName", "paint, then"}}));
    EXPECT_EQ(fileText(config.storeFile()).toStdString(),
        "; kept comment\n"
        "[Startup]\n"
        "Width=4500\n"
        "Top=150\n"
        "junk line without equals\n"
        "Odd Key=  spaced  \n"
        "Note=\"a quoted value\n"
        "Top=999 inside it\"\n"
        "MRU%20%201=-; trailing comment\n"
        "[Other]\n"
        "Top=7\n"
        "[Startup]\n"
        "Left=45\n"
        "\n"
        "[Capture]\n"
        "DelayTime=2000\n"
        "EditerName=\"paint, then\"\n");
    QSettings store(config.storeFile(), QSettings::IniFormat);
    EXPECT_EQ(store.value("Startup/Top").toString(), "150");
    EXPECT_EQ(store.value("Startup/Left").toString(), "45");
    EXPECT_EQ(store.value("Startup/MRU  1").toString(), "-");
    EXPECT_EQ(store.value("Startup/Note").toString(), "a quoted value\nTop=999 inside it");
    EXPECT_EQ(store.value("Other/Top").toString(), "7");
    EXPECT_EQ(store.value("Capture/EditerName").toString(), "paint, then");
}

TEST(SettingsStore, AFirstWriteMakesAFileOnlyTheUserReads)
{
    KavriTest::TempConfig config;
    ASSERT_TRUE(
        Runtime::SaveSettings("Capture", {{"Startup", "Top", "0"}, {"Capture", "DelayTime", "2000"}}));
    EXPECT_EQ(fileText(config.storeFile()), "[Startup]\nTop=0\n\n[Capture]\nDelayTime=2000\n");
    EXPECT_EQ(QFile::permissions(config.storeFile()) & 0x0077, 0) << "no rights for group or others";
}

TEST(Runtime, AFullDiskKeepsTheEarlierFileAndSaysDiskFull)
{
    QTemporaryDir dir;
    const QString disk = dir.filePath("disk");
    ASSERT_TRUE(QDir().mkdir(disk));
    if (mount("tmpfs", disk.toLocal8Bit().constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    // Noise: about 900 KB as BMP and as PNG alike.
    QImage screen(640, 480, QImage::Format_RGB32);
    uint32_t seed = 1;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            screen.setPixel(x, y, (seed = seed * 1664525u + 1013904223u) >> 8);
    const struct {
        const char* name;
        std::function<QString(const QString&)> save;
    } writers[] = {
        {"BMP",
            [&](const QString& path) {
                try {
                    Runtime::SavePicture(screen, path);
                } catch (const Runtime::RuntimeError& e) {
                    return e.message();
                }
                return QString();
            }},
        {"PNG",
            [&](const QString& path) {
                const Runtime::Status written =
                    PictureFile::write(screen, path, PictureFile::Format::Png, {});
                return written.failed() ? written.failure().message : QString();
            }},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.name);
        const QString earlier = disk + "/earlier", fresh = disk + "/fresh";
        QFile file(earlier);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("earlier");
        file.close();
        EXPECT_EQ(w.save(earlier), "Disk full");
        EXPECT_EQ(fileText(earlier), "earlier");
        EXPECT_EQ(w.save(fresh), "Disk full");
        // Nothing part-written is left behind.
        EXPECT_EQ(QDir(disk).entryList(QDir::Files | QDir::Hidden), QStringList{"earlier"});
        QFile::remove(earlier);
    }
    umount2(disk.toLocal8Bit().constData(), MNT_DETACH);
}

namespace {

constexpr uid_t kNobody = 65534;

// PNG and BMP written as the program writes them; an empty text when
// written, else the message.
QString writePicture(const QImage& picture, const QString& path, PictureFile::Format format)
{
    const Runtime::Status written = PictureFile::write(picture, path, format, {});
    return written.failed() ? written.failure().message : QString();
}

const struct {
    const char* name;
    PictureFile::Format format;
} kDirectWriters[] = {{"PNG", PictureFile::Format::Png}, {"BMP", PictureFile::Format::Bmp}};

QImage noise(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    uint32_t seed = 7;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, (seed = seed * 1664525u + 1013904223u) >> 8);
    return picture;
}

// File operations on this thread as another user, whose rights the
// folders and files of the test decide.
class FileRightsOf {
public:
    explicit FileRightsOf(uid_t user)
    {
        setfsgid(user);
        setfsuid(user);
        active_ = uid_t(setfsuid(uid_t(-1))) == user;
    }
    ~FileRightsOf()
    {
        setfsuid(0);
        setfsgid(0);
    }
    bool active() const { return active_; }

private:
    bool active_ = false;
};

}  // namespace

// A user who may write the file but not its folder gets it rewritten in
// place, and only once the new bytes are made and their room is reserved:
// a disk without that room leaves the old file whole.
TEST(Runtime, AFileRewrittenInPlaceStaysWholeOnAFullDisk)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    QTemporaryDir dir;
    ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString disk = dir.filePath("disk");
    ASSERT_TRUE(QDir().mkdir(disk));
    if (mount("tmpfs", disk.toLocal8Bit().constData(), "tmpfs", 0, "size=256k,mode=0755") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    const QByteArray earlier(120 * 1024, 'e');
    const struct {
        const char* what;
        QImage picture;
        QString says;
    } cases[] = {
        {"no room", noise(640, 480), "Disk full"},
        {"room", noise(40, 30), ""},
    };
    for (const auto& w : kDirectWriters)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(w.name) + ", " + c.what);
            const QString path = disk + "/theirs";
            QFile::remove(path);
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(earlier);
            file.close();
            ASSERT_EQ(chown(QFile::encodeName(path).constData(), kNobody, kNobody), 0);
            QString said;
            {
                FileRightsOf nobody(kNobody);
                ASSERT_TRUE(nobody.active());
                said = writePicture(c.picture, path, w.format);
            }
            EXPECT_EQ(said, c.says);
            if (c.says.isEmpty())
                EXPECT_EQ(KavriTest::differingPixels(QImage(path), c.picture), 0);
            else
                EXPECT_EQ(fileText(path), earlier);
            EXPECT_EQ(QDir(disk).entryList(QDir::Files | QDir::Hidden), QStringList{"theirs"});
        }
    umount2(disk.toLocal8Bit().constData(), MNT_DETACH);
}

namespace {

// fs.protected_symlinks on for the test's life, where it can be: the
// kernel's own refusal to follow another user's link in a sticky folder.
class ProtectedLinks {
public:
    ProtectedLinks()
    {
        before_ = fileText("/proc/sys/fs/protected_symlinks").trimmed();
        if (before_ != "1")
            set("1");
        on_ = fileText("/proc/sys/fs/protected_symlinks").trimmed() == "1";
    }
    ~ProtectedLinks()
    {
        if (before_ != "1" && !before_.isEmpty())
            set(before_);
    }
    bool on() const { return on_; }

private:
    static void set(const QByteArray& value)
    {
        QFile f("/proc/sys/fs/protected_symlinks");
        if (f.open(QIODevice::WriteOnly))
            f.write(value);
    }
    QByteArray before_;
    bool on_ = false;
};

}  // namespace

// A link at the name is followed only where the kernel follows it: one
// another user planted in a sticky folder (as /tmp is) is refused and
// what it points at kept; the user's own link is written through.
TEST(Runtime, ALinkIsFollowedOnlyWhereTheKernelFollowsIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant another user's link";
    ProtectedLinks protectedLinks;
    if (!protectedLinks.on())
        GTEST_SKIP() << "fs.protected_symlinks cannot be turned on here";
    QTemporaryDir sticky, elsewhere;
    ASSERT_EQ(chmod(QFile::encodeName(sticky.path()).constData(), 01777), 0);
    const QString target = elsewhere.filePath("target");
    const struct {
        const char* what;
        uid_t linkOwner;
        bool followed;
    } cases[] = {{"another user's link", kNobody, false}, {"the user's own link", 0, true}};
    const QImage picture = noise(30, 20);
    for (const auto& w : kDirectWriters)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(w.name) + ", " + c.what);
            QFile old(target);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("earlier");
            old.close();
            const QString link = sticky.filePath("link");
            QFile::remove(link);
            ASSERT_TRUE(QFile::link(target, link));
            ASSERT_EQ(lchown(QFile::encodeName(link).constData(), c.linkOwner, c.linkOwner), 0);
            const QString said = writePicture(picture, link, w.format);
            EXPECT_TRUE(QFileInfo(link).isSymLink());
            if (c.followed) {
                EXPECT_EQ(said, "");
                EXPECT_EQ(KavriTest::differingPixels(QImage(target), picture), 0);
            } else {
                EXPECT_EQ(said, "Permission denied");
                EXPECT_EQ(fileText(target), "earlier");
            }
            EXPECT_EQ(QDir(sticky.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                QStringList{"link"});
            EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"target"});
        }
}

// Opening gives the reason the system gives, as cp does: a folder the user
// cannot enter is no missing file.
TEST(Runtime, OpeningSaysWhyAFileCannotBeRead)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "reading as another user needs root";
    QTemporaryDir dir;
    const QString locked = dir.filePath("locked"), file = dir.filePath("unreadable.bmp");
    ASSERT_TRUE(QDir().mkdir(locked));
    const QImage picture(4, 4, QImage::Format_RGB32);
    Runtime::SavePicture(picture, locked + "/in.bmp");
    Runtime::SavePicture(picture, file);
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    QFile::setPermissions(dir.path(),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    const struct {
        QString path;
        const char* says;
    } cases[] = {
        {locked + "/in.bmp", "Permission denied"},
        {locked + "/missing.bmp", "Permission denied"},
        {file, "Permission denied"},
        {dir.filePath("missing.bmp"), "File not found"},
        {locked, "File not found"},
    };
    // As another user, on this thread only.
    setfsuid(65534);
    setfsgid(65534);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QString said;
        try {
            Runtime::LoadPicture(c.path);
        } catch (const Runtime::RuntimeError& e) {
            said = e.message();
        }
        EXPECT_EQ(said.toStdString(), c.says);
    }
    setfsuid(0);
    setfsgid(0);
}
