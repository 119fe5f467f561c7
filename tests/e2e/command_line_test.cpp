// Kavri run from a script or a hotkey: the capture modes, the files they
// write, the clipboard, and every failure and usage status.
#include "tests/support/kavri_test.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QDateTime>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <stdio.h>
#include <thread>
#include <xcb/xcb.h>
#include <sys/stat.h>

using namespace KavriTest;

namespace {

const QString kKavri = QString(KAVRI_BIN_DIR) + "/Kavri";

struct Ended {
    int status = -1;
    QString out;
    QString err;
};

// A started command-line Kavri with a private settings folder.
class CommandLineKavri {
public:
    explicit CommandLineKavri(const QStringList& args, const QString& program = kKavri,
        const QStringList& unset = {}, const QString& workingDir = QString())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", config_.path());
        for (const QString& name : unset)
            env.remove(name);
        process_.setProcessEnvironment(env);
        process_.setStandardOutputFile(scratch_.filePath("out"));
        process_.setStandardErrorFile(scratch_.filePath("err"));
        if (!workingDir.isEmpty())
            process_.setWorkingDirectory(workingDir);
        process_.start(program, args);
        process_.waitForStarted();
    }
    ~CommandLineKavri()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    bool running() { return process_.state() != QProcess::NotRunning; }
    qint64 pid() const { return process_.processId(); }
    // Waits for the end, running our own events meanwhile.
    Ended finish(int timeoutMs = 20000)
    {
        waitFor([&] { return process_.state() == QProcess::NotRunning || process_.waitForFinished(5); },
            timeoutMs);
        Ended run;
        if (process_.state() == QProcess::NotRunning && process_.exitStatus() == QProcess::NormalExit)
            run.status = process_.exitCode();
        run.out = read("out");
        run.err = read("err");
        return run;
    }
    QString configDir() const { return config_.path(); }

private:
    QString read(const QString& name)
    {
        QFile f(scratch_.filePath(name));
        return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
    }
    QTemporaryDir config_;
    QTemporaryDir scratch_;
    QProcess process_;
};

Ended kavri(const QStringList& args) { return CommandLineKavri(args).finish(); }

bool visibleWindowOf(qint64 pid)
{
    return !xdotool({"search", "--onlyvisible", "--pid", QString::number(pid)}).isEmpty();
}

}  // namespace

TEST(CommandLine, BadUsageEndsWithStatusTwoAndTwoLines)
{
    const struct {
        QStringList args;
        const char* says;
    } cases[] = {
        {{"--bogus"}, "--bogus: unknown option"},
        {{"desktop"}, "desktop: not an option; did you mean --desktop?"},
        {{"-x", "--desktop"}, "-x: not an option"},
        {{"--desktop", "shot.png"}, "shot.png: not an option"},
        {{"--desktop", "--window"}, "only one of"},
        {{"--region", "--desktop"}, "only one of"},
        {{"--delay=0", "--desktop"}, "--delay"},
        {{"--delay=65536", "--desktop"}, "--delay"},
        {{"--delay=abc", "--desktop"}, "--delay"},
        {{"--quality=101", "--desktop", "--output=a.jpg"}, "--quality"},
        {{"--quality", "-1", "--desktop"}, "--quality"},
        {{"--region=1,2,3"}, "--region"},
        {{"--region=1,2,0,5"}, "--region"},
        {{"--region=a,b,c,d"}, "'a,b,c,d' is not a geometry"},
        {{"--desktop", "--output"}, "--output needs a value"},
        {{"--desktop", "--output=picture.gif"}, "--output"},
        {{"--window=3"}, "--window=3: give pick"},
        {{"--desktop=3"}, "takes no value"},
        {{"--pointer"}, "say what to capture"},
        {{"--screen", "--desktop"}, "only one of"},
        {{"--screen=x1"}, "--screen=x1: there is no monitor of that name; they are screen"},
        {{"--screen=-1"}, "--screen"},
        {{"--desktop", "--output=-", "--format=gif"}, "--format"},
        {{"--desktop", "--format=png"}, "--format"},
        {{"--desktop", "--output=a.png", "--format=bmp"}, "names another format"},
        {{"--desktop", "--output=-", "--format"}, "--format needs a value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Ended run = kavri(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.err.startsWith("Kavri: ")) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.says)) << run.err.toStdString();
        EXPECT_LE(run.err.count('\n'), 2) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty());
    }
    // The line that points on.
    EXPECT_TRUE(kavri({"desktop"}).err.endsWith("\nTry 'Kavri --help' for more information.\n"));
}

TEST(CommandLine, TheSameModeTwiceIsOneChoice)
{
    QTemporaryDir dir;
    const Ended run = kavri({"--desktop", "--desktop", "--output=" + dir.filePath("d.png")});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(QImage(dir.filePath("d.png")).size(), QSize(1280, 1024));
}

TEST(CommandLine, StandardOutputOnATerminalIsRefused)
{
    // script gives Kavri a terminal as its standard output and ends with its status.
    QByteArray said;
    const int status = runProgram(
        "script", {"-qec", QString("'%1' --desktop --output=-").arg(kKavri), "/dev/null"}, &said, 20000);
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(said.contains("standard output is a terminal; redirect it")) << said.toStdString();
    EXPECT_FALSE(said.contains("PNG"));
}

TEST(CommandLine, ARegionNotWhollyOnTheScreenIsBadUsageNamingTheScreensSize)
{
    // The test screen is 1280x1024.
    for (const char* region : {"5000,5000,10,10", "1275,100,10,10", "100,1020,10,10", "-1,0,10,10",
             "0,-5,10,10", "0,0,1281,1024"}) {
        SCOPED_TRACE(region);
        QTemporaryDir dir;
        const Ended run = kavri({QString("--region=") + region, "--output=" + dir.filePath("r.png")});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err,
            QString("Kavri: --region=%1 is not wholly on the screen, which is 1280x1024 pixels\n")
                .arg(region));
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("r.png")));
    }
    QTemporaryDir dir;
    const Ended whole = kavri({"--region=0,0,1280,1024", "--output=" + dir.filePath("r.png")});
    EXPECT_EQ(whole.status, 0) << whole.err.toStdString();
    EXPECT_EQ(QImage(dir.filePath("r.png")).size(), QSize(1280, 1024));
}

TEST(CommandLine, HelpAndVersionNeedNoDisplay)
{
    for (const char* option : {"--help", "--version"}) {
        const Ended run = CommandLineKavri({option}, kKavri, {"DISPLAY", "WAYLAND_DISPLAY"}).finish();
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.err.isEmpty());
        if (QString(option) == "--version")
            EXPECT_EQ(run.out, "Kavri 2.3.0\n");
        else
            EXPECT_TRUE(run.out.contains("--clipboard") && run.out.contains("stays after"));
    }
    const Ended noDisplay = CommandLineKavri({"--desktop"}, kKavri, {"DISPLAY", "WAYLAND_DISPLAY"}).finish();
    EXPECT_EQ(noDisplay.status, 1);
    EXPECT_EQ(noDisplay.err.count('\n'), 1);
    EXPECT_TRUE(noDisplay.err.contains("DISPLAY")) << noDisplay.err.toStdString();
}

// Where DISPLAY names no X server, every form and the window end with one
// line and status 1, not with Qt's abort.
TEST(CommandLine, NoXServerOnTheDisplayIsOneLineAndStatusOne)
{
    int number = 149;
    while (QFileInfo::exists(QString("/tmp/.X11-unix/X%1").arg(number)))
        ++number;
    QTemporaryDir dir;
    const QStringList forms[] = {
        {"--desktop", "--output=" + dir.filePath("x.png")}, {"--window", "--output=" + dir.filePath("x.jpg")},
        {"--region=0,0,10,10", "--output=-"}, {"--region", "--output=" + dir.filePath("x.bmp")},
        {"--desktop", "--clipboard"}, {"--desktop"}, {},  // the window
    };
    for (const QStringList& args : forms) {
        SCOPED_TRACE(args.join(' ').toStdString());
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString(":%1").arg(number));
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        run.setProcessEnvironment(env);
        run.start(kKavri, args);
        ASSERT_TRUE(run.waitForFinished(20000));
        const QString err = QString::fromLocal8Bit(run.readAllStandardError());
        EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run.exitCode(), 1);
        EXPECT_EQ(
            err, QString("Kavri cannot open the display: no X server answers on DISPLAY=:%1.\n").arg(number));
        EXPECT_TRUE(run.readAllStandardOutput().isEmpty());
    }
    EXPECT_EQ(
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});
}

// A closed standard output must not become the X connection or the
// picture's file: --output=- then fails, other runs write as ever.
TEST(CommandLine, AClosedStandardOutputFailsOutputToItAndLeavesOtherRunsAlone)
{
    QTemporaryDir dir;
    const struct {
        const char* name;
        QStringList args;
        int status;
        QString says;
    } cases[] = {
        {"standard output, JPEG", {"--desktop", "--output=-", "--format=jpg"}, 1,
            "Kavri: standard output: Bad file descriptor\n"},
        {"standard output, PNG", {"--desktop", "--output=-"}, 1,
            "Kavri: standard output: Bad file descriptor\n"},
        {"a file", {"--desktop", "--output=" + dir.filePath("a.png")}, 0, ""},
        {"a JPEG file", {"--desktop", "--output=" + dir.filePath("a.jpg")}, 0, ""},
        {"a folder", {"--desktop", "--output=" + dir.path() + "/"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess run;
        run.setStandardErrorFile(dir.filePath("err"));
        run.start("/bin/sh", QStringList{"-c", "exec \"$0\" \"$@\" >&- <&-", kKavri} + c.args);
        ASSERT_TRUE(run.waitForFinished(20000));
        QFile err(dir.filePath("err"));
        ASSERT_TRUE(err.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromLocal8Bit(err.readAll()), c.says);
        err.remove();
        EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run.exitCode(), c.status);
    }
    const QSize screen = importScreen().size();
    EXPECT_EQ(QImage(dir.filePath("a.png")).size(), screen);
    EXPECT_EQ(QImage(dir.filePath("a.jpg")).size(), screen);
    const QStringList made = QDir(dir.path()).entryList({"Kavri_*.png"}, QDir::Files);
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(QImage(dir.filePath(made[0])).size(), screen);
}

TEST(CommandLine, DesktopAndRegionWriteExactlyTheScreensPixels)
{
    const QImage pattern = rgb(patternImage(300, 200, 21));
    PictureWindow shown(pattern, QPoint(350, 250), false);
    const QPoint at = shown.clientOrigin();
    const QImage screen = importScreen();
    QTemporaryDir dir;
    const QString region = QString("--region=%1,%2,120,80").arg(at.x() + 30).arg(at.y() + 40);
    const struct {
        QStringList mode;
        const char* file;
        QImage expected;
    } cases[] = {
        {{"--desktop"}, "desk.png", screen},
        {{"--desktop"}, "desk.bmp", screen},
        {{region}, "part.PNG", pattern.copy(30, 40, 120, 80)},
        {{"--region", QString("%1,%2,120,80").arg(at.x() + 30).arg(at.y() + 40)}, "part.bmp",
            pattern.copy(30, 40, 120, 80)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString file = dir.filePath(c.file);
        const Ended run = kavri(c.mode + QStringList{"--output", file});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_TRUE(run.err.isEmpty());
        const QImage written(file);
        EXPECT_EQ(differingPixels(written, c.expected), 0);
    }
    // The BMP is the one Save As writes: 24 bits, 40-byte header.
    QFile bmp(dir.filePath("desk.bmp"));
    ASSERT_TRUE(bmp.open(QIODevice::ReadOnly));
    const QByteArray head = bmp.read(46);
    EXPECT_EQ(head.mid(14, 4), QByteArray("\x28\0\0\0", 4));
    EXPECT_EQ(head.mid(28, 2), QByteArray("\x18\0", 2));
    // 96 dots an inch (3780 a metre) both ways, as Save As records.
    EXPECT_EQ(head.mid(38, 8), QByteArray("\xc4\x0e\0\0\xc4\x0e\0\0", 8));
}

TEST(CommandLine, StandardOutputCarriesThePictureAndNothingElse)
{
    const QImage pattern = rgb(patternImage(200, 150, 27));
    PictureWindow shown(pattern, QPoint(420, 320), false);
    const QPoint at = shown.clientOrigin();
    const QString region = QString("--region=%1,%2,200,150").arg(at.x()).arg(at.y());
    const struct {
        QStringList format;
        const char* magic;
    } cases[] = {
        {{}, "\x89PNG\r\n"},
        {{"--format=png"}, "\x89PNG\r\n"},
        {{"--format", "bmp"}, "BM"},
        {{"--format=jpg", "--quality=90"}, "\xff\xd8\xff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format.join(' ').toStdString());
        QTemporaryDir dir;
        QProcess kavri;
        kavri.setStandardOutputFile(dir.filePath("out"));
        kavri.start(kKavri, QStringList{region, "--output=-"} + c.format);
        ASSERT_TRUE(kavri.waitForFinished(20000));
        EXPECT_EQ(kavri.exitCode(), 0);
        EXPECT_EQ(kavri.readAllStandardError(), "");
        QFile out(dir.filePath("out"));
        ASSERT_TRUE(out.open(QIODevice::ReadOnly));
        const QByteArray bytes = out.readAll();
        EXPECT_TRUE(bytes.startsWith(c.magic));
        const QImage picture = QImage::fromData(bytes);
        if (c.format.contains("--format=jpg")) {
            EXPECT_EQ(picture.size(), pattern.size());
            QByteArray estimate;
            ASSERT_EQ(runProgram("identify", {"-format", "%Q", dir.filePath("out")}, &estimate), 0);
            EXPECT_EQ(estimate.trimmed(), "90");
        } else {
            EXPECT_EQ(differingPixels(picture, pattern), 0);
        }
    }
    // Piped, as scripts read it, with the clipboard taking it too.
    QByteArray piped;
    ASSERT_EQ(runProgram(kKavri, {region, "--output=-", "--clipboard"}, &piped, 20000), 0);
    EXPECT_EQ(differingPixels(QImage::fromData(piped, "PNG"), pattern), 0);
    EXPECT_EQ(differingPixels(clipboardImage(), pattern), 0);
    setClipboardText("something else");
    // A reader that stops at the first byte ends Kavri by a broken pipe;
    // nothing of the picture is left in the private folders.
    QTemporaryDir tmp;
    for (const char* format : {"--format=jpg", "--format=bmp"}) {
        SCOPED_TRACE(format);
        const QString pipeline = QString("TMPDIR='%1' '%2' %3 --output=- %4 | head -c 1 >/dev/null")
                                     .arg(tmp.path(), kKavri, region, format);
        runProgram("bash", {"-c", pipeline}, nullptr, 20000);
        EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{});
    }
}

TEST(CommandLine, FolderGetsANewFileNamedFromTheTimeAndNothingIsOverwritten)
{
    const QImage pattern = rgb(patternImage(120, 90, 28));
    PictureWindow shown(pattern, QPoint(440, 340), false);
    const QPoint at = shown.clientOrigin();
    const QString region = QString("--region=%1,%2,120,90").arg(at.x()).arg(at.y());
    QTemporaryDir dir;
    // Names Kavri might take in the next seconds are someone else's files already.
    const QDateTime now = QDateTime::currentDateTime();
    QStringList planted;
    for (int s = 0; s < 3; ++s)
        for (const char* extension : {".png", ".jpg"}) {
            planted << dir.filePath("Kavri_" + now.addSecs(s).toString("yyyyMMdd_HHmmss") + extension);
            QFile f(planted.last());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("not a picture");
        }
    const QRegularExpression name(R"(^Kavri_\d{8}_\d{6}(_\d+)?\.(png|jpg)$)");
    QStringList written;
    for (const QStringList& extra : {QStringList{}, QStringList{}, QStringList{"--format=jpg"}}) {
        const Ended run = kavri(QStringList{region, "--output=" + dir.path() + "/"} + extra);
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_TRUE(run.err.isEmpty());
        ASSERT_TRUE(run.out.endsWith('\n') && run.out.count('\n') == 1) << run.out.toStdString();
        const QString path = run.out.trimmed();
        EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
        EXPECT_TRUE(name.match(QFileInfo(path).fileName()).hasMatch()) << path.toStdString();
        EXPECT_FALSE(written.contains(path) || planted.contains(path)) << path.toStdString();
        written << path;
        const QImage picture(path);
        if (path.endsWith(".png"))
            EXPECT_EQ(differingPixels(picture, pattern), 0);
        else
            EXPECT_EQ(picture.size(), pattern.size());
    }
    for (const QString& p : planted) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), "not a picture") << p.toStdString();
    }
    // Nothing else: no unfinished or private file stays behind.
    const QStringList left =
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_EQ(left.size(), planted.size() + written.size()) << left.join(' ').toStdString();
    // A folder given without the closing slash, and one that is not there.
    const Ended plain = kavri({region, "--output=" + dir.path()});
    EXPECT_EQ(plain.status, 0) << plain.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(plain.out.trimmed()));
    const Ended missing = kavri({region, "--output=" + dir.filePath("none") + "/"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.err.contains("Path not found")) << missing.err.toStdString();
    EXPECT_EQ(missing.err.count('\n'), 1);
    EXPECT_TRUE(missing.out.isEmpty());
}

TEST(CommandLine, WindowIsTheActiveWindowWithItsFrame)
{
    const QImage pattern = rgb(patternImage(220, 160, 22));
    PictureWindow framed(pattern, QPoint(400, 300), true);
    framed.widget().activateWindow();
    ASSERT_TRUE(waitFor([&] { return framed.widget().isActiveWindow(); }));
    const Rect outer = outerRect(framed.widget());
    ASSERT_LT(outer.Top, framed.clientOrigin().y()) << "the window manager drew no title bar";
    QTemporaryDir dir;
    const Ended run = kavri({"--window", "--output=" + dir.filePath("w.png")});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QImage written(dir.filePath("w.png"));
    const QImage screen = importScreen();
    EXPECT_EQ(differingPixels(written, screen.copy(outer.Left, outer.Top, outer.width(), outer.height())), 0);
}

TEST(CommandLine, DelayAndArrowWithNoWindowShownMeanwhile)
{
    const QImage pattern = rgb(patternImage(200, 200, 23));
    PictureWindow shown(pattern, QPoint(500, 400), false);
    const QPoint pointer = shown.clientOrigin() + QPoint(60, 70);
    xdotool({"mousemove", QString::number(pointer.x()), QString::number(pointer.y())});
    pump(100);
    QTemporaryDir dir;
    const QString file = dir.filePath("delayed.png");
    QElapsedTimer clock;
    clock.start();
    CommandLineKavri delayed({"--desktop", "--delay=1200", "--pointer", "--output=" + file});
    pump(600);
    EXPECT_TRUE(delayed.running());
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_FALSE(visibleWindowOf(delayed.pid()));
    const Ended run = delayed.finish();
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_GE(clock.elapsed(), 1200);
    QImage expected = importScreen();
    QPainter(&expected).drawImage(pointer - QPoint(3, 5), Capture::arrowPicture());
    EXPECT_EQ(differingPixels(QImage(file), expected), 0);
}

TEST(CommandLine, JpegGoesThroughTheConverterAtTheQualityAsked)
{
    PictureWindow shown(patternImage(300, 200, 24), QPoint(100, 100), false);
    QTemporaryDir dir;
    QMap<int, qint64> sizes;
    for (int quality : {40, 90}) {
        const QString file = dir.filePath(QString("q%1.jpeg").arg(quality));
        const Ended run =
            kavri({"--region=100,100,300,200", "--quality=" + QString::number(quality), "--output=" + file});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        QByteArray estimate;
        ASSERT_EQ(runProgram("identify", {"-format", "%Q %w %h", file}, &estimate), 0);
        EXPECT_EQ(estimate.trimmed(), QString("%1 300 200").arg(quality).toUtf8());
        sizes[quality] = QFileInfo(file).size();
    }
    EXPECT_LT(sizes[40], sizes[90]);
    // No temporary picture is left behind.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        EXPECT_TRUE(QDir(runtime + "/Kavri").entryList({"save-*"}, QDir::Files).isEmpty());
    }
}

TEST(CommandLine, RelativeNamesLandInTheCallersFolderWhateverTheFormat)
{
    PictureWindow shown(patternImage(64, 48, 25), QPoint(100, 100), false);
    // Kavri and morvel copied to a folder of their own, run from another.
    QTemporaryDir program, caller;
    for (const char* name : {"Kavri", "morvel"})
        ASSERT_TRUE(QFile::copy(QString(KAVRI_BIN_DIR) + "/" + name, program.filePath(name)));
    ASSERT_TRUE(QDir(caller.path()).mkdir("sub"));
    const QStringList before = QDir(program.path()).entryList(QDir::Files | QDir::Hidden);
    for (const char* name : {"d.jpg", "sub/e.jpeg", "d.png", "d.bmp"}) {
        SCOPED_TRACE(name);
        const Ended run = CommandLineKavri({"--region=100,100,64,48", QString("--output=") + name},
            program.filePath("Kavri"), {}, caller.path())
                              .finish();
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_EQ(QImage(caller.filePath(name)).size(), QSize(64, 48));
        EXPECT_EQ(QDir(program.path()).entryList(QDir::Files | QDir::Hidden), before);
    }
}

TEST(CommandLine, FailuresEndWithStatusOneAndOneLine)
{
    QTemporaryDir dir;
    // A copy of Kavri whose converter always fails.
    const QString copy = dir.filePath("Kavri");
    ASSERT_TRUE(QFile::copy(kKavri, copy));
    QFile broken(dir.filePath("morvel"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("#!/bin/sh\necho 'Output file write error' >&2\nexit 1\n");
    broken.close();
    broken.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // And a copy with no converter beside it.
    QTemporaryDir alone;
    const QString lone = alone.filePath("Kavri");
    ASSERT_TRUE(QFile::copy(kKavri, lone));
    QTemporaryDir shots;

    const struct {
        const char* name;
        QStringList args;
        QString program;
        const char* says;
    } cases[] = {
        {"missing folder", {"--desktop", "--output=/nonexistent/dir/a.png"}, kKavri,
            "/nonexistent/dir/a.png"},
        {"missing folder, BMP", {"--desktop", "--output=/nonexistent/dir/a.bmp"}, kKavri, "Path not found"},
        // The system's reason, not the converter's own text.
        {"missing folder, JPEG", {"--desktop", "--output=/nonexistent/dir/a.jpg"}, kKavri,
            "/nonexistent/dir/a.jpg: Path not found"},
        {"converter failed", {"--desktop", "--output=" + dir.filePath("a.jpg")}, copy,
            "a.jpg: morvel: Output file write error"},
        {"converter failed, into a folder", {"--desktop", "--output=" + shots.path(), "--format=jpg"}, copy,
            "morvel: Output file write error"},
        {"no converter", {"--desktop", "--output=" + dir.filePath("b.jpg")}, lone,
            "b.jpg: morvel could not be started: "},
        {"no converter, the picture drawn on",
            {"--desktop", "--pointer", "--output=" + dir.filePath("c.jpg")}, lone,
            "The specified file was not found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Ended run = CommandLineKavri(c.args, c.program).finish();
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.err.startsWith("Kavri: ")) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.says)) << run.err.toStdString();
        EXPECT_EQ(run.err.count('\n'), 1) << run.err.toStdString();
    }
    EXPECT_EQ(
        QDir(shots.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});
}

// A JPEG is begun while the screen is read (morvel is told of the stored
// rows) for every destination, and made afresh from the finished picture
// when the arrow is drawn on it.
TEST(CommandLine, AJpegIsBegunWhileTheScreenIsReadUnlessTheArrowIsDrawn)
{
    QTemporaryDir dir, shots;
    const QString copy = dir.filePath("Kavri"), told = dir.filePath("told");
    ASSERT_TRUE(QFile::copy(kKavri, copy));
    // The real converter, noting first whether it is told of stored rows.
    QFile wrapper(dir.filePath("morvel"));
    ASSERT_TRUE(wrapper.open(QIODevice::WriteOnly));
    wrapper.write(QString("#!/bin/sh\necho \"${MORVEL_STORED_ROWS_FD:+told}\" >>'%1'\nexec '%2' \"$@\"\n")
                      .arg(told, QString(KAVRI_BIN_DIR) + "/morvel")
                      .toUtf8());
    wrapper.close();
    wrapper.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QStringList region{"--region=10,10,320,200"};
    const struct {
        const char* name;
        QStringList args;
        const char* said;
    } cases[] = {
        {"a file", region + QStringList{"--output=" + dir.filePath("a.jpg")}, "told"},
        {"standard output", region + QStringList{"--output=-", "--format=jpg"}, "told"},
        {"a folder", region + QStringList{"--output=" + shots.path(), "--format=jpg"}, "told"},
        {"the arrow drawn", region + QStringList{"--pointer", "--output=" + dir.filePath("b.jpg")}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(told);
        const Ended run = CommandLineKavri(c.args, copy).finish();
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        QFile said(told);
        ASSERT_TRUE(said.open(QIODevice::ReadOnly));
        EXPECT_EQ(said.readAll(), QByteArray(c.said) + "\n");
    }
    EXPECT_EQ(QImage(dir.filePath("a.jpg")).size(), QSize(320, 200));
    EXPECT_EQ(QDir(shots.path()).entryList({"Kavri_*.jpg"}, QDir::Files).size(), 1);
}

TEST(CommandLine, ChosenRegionOnTheFrozenScreenAndEscAbandons)
{
    const QImage pattern = rgb(patternImage(300, 200, 25));
    PictureWindow shown(pattern, QPoint(300, 300), false);
    const QPoint at = shown.clientOrigin();
    QTemporaryDir dir;
    auto waitForOverlay = [](qint64 pid) {
        const bool up = waitFor([&] { return visibleWindowOf(pid); }, 10000);
        pump(300);
        return up;
    };
    {
        CommandLineKavri chooser({"--region", "--output=" + dir.filePath("esc.png")});
        ASSERT_TRUE(waitForOverlay(chooser.pid()));
        xdotool({"key", "Escape"});
        const Ended run = chooser.finish();
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.err.contains("abandoned")) << run.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("esc.png")));
    }
    CommandLineKavri chooser({"--region", "--output=" + dir.filePath("drag.png")});
    ASSERT_TRUE(waitForOverlay(chooser.pid()));
    const QPoint from = at + QPoint(20, 30), to = at + QPoint(170, 130);
    for (const QStringList& step :
        {QStringList{"mousemove", QString::number(from.x()), QString::number(from.y())},
            QStringList{"mousedown", "1"},
            QStringList{"mousemove", QString::number(to.x()), QString::number(to.y())},
            QStringList{"mouseup", "1"}}) {
        xdotool(step);
        pump(100);
    }
    const Ended run = chooser.finish();
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(differingPixels(QImage(dir.filePath("drag.png")), pattern.copy(20, 30, 150, 100)), 0);
}

// The rectangle made on the frozen screen (here by keys alone) is kept, and
// --region=last takes the same rectangle of the live screen; none kept, or
// one no longer on the screen, is bad usage.
TEST(CommandLine, TheLastRectangleIsTakenAgain)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("last.png");
    const Ended none = CommandLineKavri({"--region=last", "--output=" + file}).finish();
    EXPECT_EQ(none.status, 2);
    EXPECT_TRUE(none.err.contains("no rectangle has been chosen")) << none.err.toStdString();

    const QImage pattern = rgb(patternImage(300, 200, 26));
    PictureWindow shown(pattern, QPoint(300, 300), false);
    const QPoint at = shown.clientOrigin();
    xdotool({"mousemove", QString::number(at.x() + 10), QString::number(at.y() + 20)});
    CommandLineKavri chooser({"--region", "--output=" + dir.filePath("keys.png")});
    ASSERT_TRUE(waitFor([&] { return visibleWindowOf(chooser.pid()); }, 10000));
    pump(300);
    for (const char* key : {"space", "shift+Right", "Right", "Right", "Down", "Down", "Return"})
        xdotool({"key", key});
    const Ended keyed = chooser.finish();
    ASSERT_EQ(keyed.status, 0) << keyed.err.toStdString();
    EXPECT_EQ(differingPixels(QImage(dir.filePath("keys.png")), pattern.copy(10, 20, 12, 2)), 0);

    // The window changes meanwhile: the rectangle is read anew.
    const QImage changed = rgb(patternImage(300, 200, 27));
    PictureWindow again(changed, at, false);
    pump(300);
    const Ended last = CommandLineKavri({"--region=last", "--output=" + file}).finish();
    ASSERT_EQ(last.status, 0) << last.err.toStdString();
    EXPECT_EQ(differingPixels(QImage(file), importScreen().copy(at.x() + 10, at.y() + 20, 12, 2)), 0);

    QFile kept(qEnvironmentVariable("XDG_STATE_HOME") + "/kavri/last-region");
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.write("5000,5000,10,10\n");
    kept.close();
    const Ended off = CommandLineKavri({"--region=last", "--output=" + file}).finish();
    EXPECT_EQ(off.status, 2);
    EXPECT_TRUE(off.err.contains("not wholly on the screen")) << off.err.toStdString();
}

// --window=pointer takes the window under the pointer at once; --window=pick
// the one clicked on the frozen screen; each with its frame.
TEST(CommandLine, AWindowByPointerOrByClick)
{
    const QImage pattern = rgb(patternImage(260, 180, 28));
    PictureWindow shown(pattern, QPoint(350, 260));
    const QRect frame = [&] {
        const Rect r = outerRect(shown.widget());
        return QRect(r.Left, r.Top, r.width(), r.height());
    }();
    xdotool({"mousemove", QString::number(frame.x() + 40), QString::number(frame.y() + 60)});
    pump(200);
    QTemporaryDir dir;
    const QImage screen = importScreen();
    const Ended under =
        CommandLineKavri({"--window=pointer", "--output=" + dir.filePath("under.png")}).finish();
    ASSERT_EQ(under.status, 0) << under.err.toStdString();
    EXPECT_EQ(differingPixels(QImage(dir.filePath("under.png")), screen.copy(frame)), 0);
    // A JPEG, begun while the screen is read, still finds the window.
    const Ended underJpeg =
        CommandLineKavri({"--window=pointer", "--output=" + dir.filePath("under.jpg")}).finish();
    ASSERT_EQ(underJpeg.status, 0) << underJpeg.err.toStdString();
    EXPECT_EQ(QImage(dir.filePath("under.jpg")).size(), frame.size());

    CommandLineKavri picking({"--window=pick", "--output=" + dir.filePath("picked.png")});
    ASSERT_TRUE(waitFor([&] { return visibleWindowOf(picking.pid()); }, 10000));
    pump(300);
    xdotool({"mousemove", QString::number(frame.x() + 50), QString::number(frame.y() + 70)});
    pump(100);
    xdotool({"click", "1"});
    const Ended picked = picking.finish();
    ASSERT_EQ(picked.status, 0) << picked.err.toStdString();
    EXPECT_EQ(differingPixels(QImage(dir.filePath("picked.png")), screen.copy(frame)), 0);
}

// A run that only writes the screen to a file never loads Qt's platform
// plugin (a tenth of a 4K screen's run); a run that needs windows or the
// clipboard loads it, and works.
TEST(CommandLine, OnlyRunsThatNeedWindowsLoadQtsPlatformPlugin)
{
    QTemporaryDir dir;
    const struct {
        QStringList args;
        bool plugin;
    } cases[] = {
        {{"--region=0,0,8,8", "--output=" + dir.filePath("a.png")}, false},
        {{"--desktop", "--output=" + dir.filePath("b.jpg")}, false},
        {{"--region=0,0,8,8", "--clipboard"}, true},
        {{"--region=0,0,8,8", "--output=" + dir.filePath("c.png"), "--clipboard"}, true},
    };
    for (const auto& c : cases) {
        const Ended run = CommandLineKavri(QStringList{"LD_DEBUG=files", kKavri} + c.args, "env").finish();
        const QString said = c.args.join(' ');
        EXPECT_EQ(run.status, 0) << said.toStdString() << ": " << run.err.toStdString();
        EXPECT_EQ(run.err.contains("libqxcb.so"), c.plugin) << said.toStdString();
        EXPECT_EQ(run.err.contains("libQt6XcbQpa.so"), c.plugin) << said.toStdString();
    }
}

TEST(CommandLine, ClipboardGetsThePictureAndKavriEndsAtOnce)
{
    const QImage pattern = rgb(patternImage(160, 120, 26));
    PictureWindow shown(pattern, QPoint(200, 500), false);
    const QPoint at = shown.clientOrigin();
    CommandLineKavri copier({QString("--region=%1,%2,160,120").arg(at.x()).arg(at.y()), "--clipboard"});
    // Generous: only a Kavri that waits for the next copy runs this long.
    const Ended run = copier.finish(5000);
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    EXPECT_EQ(differingPixels(clipboardImage(), pattern), 0);
    // It read the settings folder at most: it never writes the settings.
    EXPECT_TRUE(QDir(copier.configDir()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    setClipboardText("something else");
}

namespace {

// An X server of the test's own at the depth given, whose root window shows
// the picture, and DISPLAY naming it for the programs started meanwhile.
class ScreenOfItsOwn {
public:
    explicit ScreenOfItsOwn(const QImage& shown, int depth) : display_(qgetenv("DISPLAY"))
    {
        server_.start("Xvfb",
            {"-displayfd", "1", "-screen", "0",
                QString("%1x%2x%3").arg(shown.width()).arg(shown.height()).arg(depth), "-nolisten", "tcp",
                "-noreset"});
        if (!waitFor([&] { return server_.canReadLine() || server_.waitForReadyRead(5); }, 10000))
            return;
        qputenv("DISPLAY", ":" + server_.readLine().trimmed());
        const QString file = scratch_.filePath("shown.png");
        // ImageMagick's display leaves the picture on the root and ends, with
        // a status that says nothing of it.
        started_ = shown.save(file) && runProgram("display", {"-window", "root", file}) >= 0;
    }
    ~ScreenOfItsOwn()
    {
        qputenv("DISPLAY", display_);
        end();
    }
    bool started() const { return started_; }
    void end()
    {
        server_.kill();
        server_.waitForFinished();
    }

private:
    QByteArray display_;
    QTemporaryDir scratch_;
    QProcess server_;
    bool started_ = false;
};

}  // namespace

// A run into a file reads the screen on a connection of its own where the
// pixels are the usual four bytes; other layouts still reach Qt's reader.
TEST(CommandLine, AScreenOfSixteenBitPixelsIsWrittenAsItShows)
{
    // Pure colours, which every conversion from 16 bits gives back exactly.
    QImage shown(160, 100, QImage::Format_RGB32);
    const QRgb colours[] = {qRgb(255, 0, 0), qRgb(0, 255, 255), qRgb(0, 0, 255), qRgb(255, 255, 255)};
    for (int i = 0; i < 4; ++i)
        QPainter(&shown).fillRect(i % 2 * 80, i / 2 * 50, 80, 50, colours[i]);
    ScreenOfItsOwn screen(shown, 16);
    ASSERT_TRUE(screen.started());
    ASSERT_EQ(differingPixels(importScreen(), shown), 0);
    QTemporaryDir dir;
    for (const char* name : {"desk.png", "desk.bmp"}) {
        SCOPED_TRACE(name);
        const Ended run = kavri({"--desktop", "--output", dir.filePath(name)});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_EQ(differingPixels(QImage(dir.filePath(name)), shown), 0);
    }
}

namespace {

// What a window manager says when nothing is active: _NET_ACTIVE_WINDOW
// None, while the focus rests on a hidden window of its own.
bool sayNoWindowIsActive()
{
    xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn)) {
        xcb_disconnect(conn);
        return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
    const QByteArray name = "_NET_ACTIVE_WINDOW";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        conn, xcb_intern_atom(conn, 0, uint16_t(name.size()), name.constData()), nullptr);
    const xcb_window_t none = XCB_NONE;
    if (atom)
        xcb_change_property(conn, XCB_PROP_MODE_REPLACE, root, atom->atom, XCB_ATOM_WINDOW, 32, 1, &none);
    free(atom);
    free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
    xcb_disconnect(conn);
    return atom != nullptr;
}

}  // namespace

// With no window active, --window takes the desktop's own window, the
// whole screen, and says so: never a hidden window of the window
// manager's (1x1) nor one of Kavri's own.
TEST(CommandLine, NoActiveWindowTakesTheWholeScreenAndSaysSo)
{
    QImage shown(160, 100, QImage::Format_RGB32);
    shown.fill(qRgb(0, 0, 255));
    QPainter(&shown).fillRect(0, 0, 80, 50, qRgb(255, 255, 255));
    const struct {
        const char* what;
        bool ownServer;  // one with no window manager
        QSize screen;
    } cases[] = {
        {"nothing active under the window manager", false, QSize(1280, 1024)},
        {"no window manager", true, shown.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<ScreenOfItsOwn> server;
        if (c.ownServer) {
            server.emplace(shown, 16);
            ASSERT_TRUE(server->started());
        } else {
            ASSERT_TRUE(sayNoWindowIsActive());
        }
        QTemporaryDir dir;
        const Ended run = kavri({"--window", "--output=" + dir.filePath("w.png")});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_EQ(run.err, "Kavri: " + Capture::kNoActiveWindow + "\n");
        const QImage written(dir.filePath("w.png"));
        EXPECT_EQ(written.size(), c.screen);
        EXPECT_EQ(differingPixels(written, importScreen()), 0);
    }
}

// A relative name lands in the caller's folder however long its absolute
// name: deeper than PATH_MAX, where it cannot be made absolute at all, or
// 255 bytes long, longer with the file's name than morvel takes. JPEG goes
// wherever PNG goes, into a file or a folder; never beside the program.
TEST(CommandLine, RelativeNamesLandInTheCallersFolderHoweverLongItsName)
{
    QTemporaryDir program, base;
    for (const char* name : {"Kavri", "morvel"})
        ASSERT_TRUE(QFile::copy(QString(KAVRI_BIN_DIR) + "/" + name, program.filePath(name)));
    const QStringList before = QDir(program.path()).entryList(QDir::Files | QDir::Hidden);
    const int baseLength = int(QFile::encodeName(base.path()).size());
    const struct {
        const char* what;
        QStringList folders;  // below base, one inside the other
    } cases[] = {
        {"deeper than PATH_MAX", QStringList(22, QString(200, 'd'))},
        {"an absolute name of 255 bytes", {QString(255 - baseLength - 1, 'a')}},
    };
    const QStringList outputs = {"shot.jpg", "shot.png", "shot.bmp", "./"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The shell enters the folders one by one, runs Kavri there and
        // copies what it wrote out to base, under short names.
        QString script = "set -e; cd \"$1\"; shift; for f in " + c.folders.join(' ') +
            "; do mkdir \"$f\"; cd \"$f\"; done\n";
        for (int i = 0; i < outputs.size(); ++i) {
            const QString extra = outputs[i] == "./" ? " --format=jpg" : "";
            script += QString("\"$1\" --region=0,0,64,48 --output=%1%2 >\"$2/out%3\" 2>\"$2/err%3\" || "
                              "echo $? >\"$2/status%3\"\n")
                          .arg(outputs[i], extra)
                          .arg(i);
        }
        script +=
            "n=0; for f in $(ls -A); do cat \"$f\" >\"$2/file$n\"; n=$((n+1)); done; ls -A >\"$2/list\"\n";
        QTemporaryDir seen;
        ASSERT_EQ(
            runProgram("bash", {"-c", script, "bash", base.path(), program.filePath("Kavri"), seen.path()},
                nullptr, 60000),
            0);
        for (int i = 0; i < outputs.size(); ++i) {
            SCOPED_TRACE(outputs[i].toStdString());
            EXPECT_FALSE(QFile::exists(seen.filePath(QString("status%1").arg(i))));
            QFile err(seen.filePath(QString("err%1").arg(i)));
            ASSERT_TRUE(err.open(QIODevice::ReadOnly));
            EXPECT_EQ(err.readAll(), "");
        }
        QFile list(seen.filePath("list"));
        ASSERT_TRUE(list.open(QIODevice::ReadOnly));
        const QStringList written = QString::fromLocal8Bit(list.readAll()).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(written.size(), 4) << written.join(' ').toStdString();
        EXPECT_TRUE(written[0].startsWith("Kavri_") && written[0].endsWith(".jpg"))
            << written[0].toStdString();
        EXPECT_EQ(written.mid(1), (QStringList{"shot.bmp", "shot.jpg", "shot.png"}));
        for (int n = 0; n < 4; ++n)
            EXPECT_EQ(QImage(seen.filePath(QString("file%1").arg(n))).size(), QSize(64, 48)) << n;
        EXPECT_EQ(QDir(program.path()).entryList(QDir::Files | QDir::Hidden), before);
    }
    // Deeper than QDir removes.
    runProgram("rm", {"-rf", base.path()});
}

namespace {

// What a folder holds that is not a complete picture of that size.
QStringList notCompletePictures(const QString& folder, QSize size, const QStringList& planted = {})
{
    QStringList wrong;
    for (const QFileInfo& f :
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (planted.contains(f.fileName())) {
            QFile file(f.filePath());
            if (!file.open(QIODevice::ReadOnly) || file.readAll() != "planted")
                wrong << f.fileName() + " (overwritten)";
        } else if (f.isSymLink() || QImage(f.filePath()).size() != size) {
            wrong << f.fileName();
        }
    }
    return wrong;
}

}  // namespace

// Ended by a signal at any moment, a run leaves no part-written, empty or
// hidden file in the folder it writes into, and nothing of the picture in
// a shared folder (TMPDIR): standard output's BMP and JPEG are made in
// memory.
TEST(CommandLine, ARunEndedBySignalLeavesNothingBehind)
{
    QTemporaryDir tmp, folder, scratch;
    const QStringList runs[] = {{"--output=-", "--format=jpg"}, {"--output=-", "--format=bmp"},
        {"--output=" + folder.path() + "/"}, {"--output=" + folder.path() + "/", "--format=jpg"},
        {"--output=" + folder.path() + "/", "--format=bmp"}};
    int n = 0;
    for (const QStringList& args : runs)
        for (int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
            SCOPED_TRACE(args.join(' ').toStdString() + " signal " + std::to_string(signalNumber));
            QProcess run;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("TMPDIR", tmp.path());
            run.setProcessEnvironment(env);
            run.setStandardOutputFile(scratch.filePath("out"));
            run.start(kKavri, QStringList{"--desktop"} + args);
            ASSERT_TRUE(run.waitForStarted());
            // Spread over the run: reading, converting, naming.
            QThread::msleep(unsigned(15 + 35 * (n++ % 5)));
            ::kill(pid_t(run.processId()), signalNumber);
            ASSERT_TRUE(run.waitForFinished(20000));
            EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                QStringList{});
            EXPECT_EQ(notCompletePictures(folder.path(), QSize(1280, 1024)), QStringList{});
        }
    // morvel, left converting for a run ended early, writes no file either.
    QThread::msleep(500);
    EXPECT_EQ(notCompletePictures(folder.path(), QSize(1280, 1024)), QStringList{});
}

// While the folder is swapped with a link to another folder again and
// again, each new file goes into one of the two, and no file there, not
// even one under the very name Kavri takes, is ever overwritten.
TEST(CommandLine, AFolderSwappedMeanwhileNeverHasAFileOverwritten)
{
    QTemporaryDir base;
    const QString out = base.filePath("out"), other = base.filePath("other"), swap = base.filePath("swap");
    ASSERT_TRUE(QDir().mkdir(out) && QDir().mkdir(other) && QFile::link(other, swap));
    constexpr int kRuns = 30;
    QStringList planted;
    const QDateTime now = QDateTime::currentDateTime();
    for (int s = 0; s < 12; ++s)
        for (int n = 1; n <= 12; ++n) {
            const QString stem = "Kavri_" + now.addSecs(s).toString("yyyyMMdd_HHmmss");
            planted << (n == 1 ? stem + ".png" : QString("%1_%2.png").arg(stem).arg(n));
        }
    // Only in the other folder: the names are free where Kavri looks.
    for (const QString& name : planted) {
        QFile f(other + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("planted");
    }
    std::atomic<bool> stop = false;
    std::atomic<int> swaps = 0;
    std::thread swapper([&] {
        const QByteArray a = QFile::encodeName(out), b = QFile::encodeName(swap);
        while (!stop) {
            if (renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE) == 0)
                ++swaps;
            QThread::usleep(500);
        }
    });
    int written = 0;
    for (int i = 0; i < kRuns; ++i)
        written += kavri({"--region=0,0,32,32", "--output=" + out + "/"}).status == 0;
    stop = true;
    swapper.join();
    if (swaps % 2)
        renameat2(AT_FDCWD, QFile::encodeName(out).constData(), AT_FDCWD, QFile::encodeName(swap).constData(),
            RENAME_EXCHANGE);
    ASSERT_GT(swaps.load(), kRuns);
    EXPECT_EQ(written, kRuns);
    EXPECT_EQ(notCompletePictures(out, QSize(32, 32)), QStringList{});
    EXPECT_EQ(notCompletePictures(other, QSize(32, 32), planted), QStringList{});
    const int made =
        int(QDir(out).entryList(QDir::Files).size() + QDir(other).entryList(QDir::Files).size()) -
        int(planted.size());
    EXPECT_EQ(made, written);
}

// The X server ends while a delayed run waits: the run says the screen
// could not be read for that, not that the clipboard failed.
TEST(CommandLine, AnXServerLostDuringTheDelaySaysSo)
{
    QTemporaryDir dir;
    for (const char* name : {"lost.png", "lost.jpg", "lost.bmp"}) {
        SCOPED_TRACE(name);
        ScreenOfItsOwn screen(rgb(patternImage(160, 100, 5)), 24);
        ASSERT_TRUE(screen.started());
        CommandLineKavri run({"--desktop", "--delay=1500", "--output", dir.filePath(name)});
        QThread::msleep(500);
        ASSERT_TRUE(run.running());
        screen.end();
        const Ended ended = run.finish();
        EXPECT_EQ(ended.status, 1);
        EXPECT_EQ(
            ended.err.toStdString(), "Kavri: X サーバーとの接続が切れたため、画面を読み取れませんでした\n");
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(name)));
    }
}

// A name's bytes are kept, UTF-8 or not, as the user gave them: two names
// that differ in bytes that are not UTF-8 stay two files.
TEST(CommandLine, NamesThatAreNotUtf8KeepTheirBytes)
{
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    ASSERT_EQ(::mkdir(folder + "/d\xff", 0755), 0);
    // Started through the shell: QProcess hands its arguments over as UTF-8.
    const auto run = [&](const QByteArray& output, const QStringList& more = {}) {
        QProcess kavri;
        kavri.setWorkingDirectory(dir.path());
        kavri.setStandardOutputFile(dir.filePath("printed"));
        kavri.start("/bin/sh",
            QStringList{"-c",
                "exec \"$0\" --desktop --output=\"$(printf '" + QString::fromLatin1(output) + "')\" \"$@\"",
                kKavri} +
                more);
        EXPECT_TRUE(kavri.waitForFinished(20000));
        EXPECT_EQ(kavri.exitCode(), 0) << kavri.readAllStandardError().toStdString();
        QFile printed(dir.filePath("printed"));
        EXPECT_TRUE(printed.open(QIODevice::ReadOnly));
        return printed.readAll();
    };
    const QSize screen = importScreen().size();
    const struct {
        const char* typed;  // printf's octal escapes
        QByteArray written;
    } files[] = {
        {"a\\377\\376b.png",
            "a\xff\xfe"
            "b.png"},
        {"a\\376\\377b.png",
            "a\xfe\xff"
            "b.png"},
        {"a\\377\\376b.bmp",
            "a\xff\xfe"
            "b.bmp"},
        {"a\\377\\376b.jpg",
            "a\xff\xfe"
            "b.jpg"},
        {"d\\377/a\\377.jpg", "d\xff/a\xff.jpg"},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.typed);
        run(f.typed);
        QFile written;
        const int fd = ::open(folder + "/" + f.written, O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(written.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
        EXPECT_EQ(QImage::fromData(written.readAll()).size(), screen);
    }
    for (const char* format : {"png", "jpg"}) {
        SCOPED_TRACE(format);
        const QByteArray printed = run("d\\377/", {QString("--format=") + format});
        EXPECT_TRUE(printed.startsWith("d\xff/Kavri_")) << printed.toStdString();
        EXPECT_TRUE(printed.endsWith(QByteArray(".") + format + "\n")) << printed.toStdString();
    }
    // Nothing under Qt's U+FFFD for those bytes.
    EXPECT_EQ(QDir(dir.path()).entryList({"*\uFFFD*"}, QDir::AllEntries), QStringList{});
}

namespace {

// Kavri with the text on its standard input.
Ended kavriReading(const QByteArray& input, const QStringList& args)
{
    QTemporaryDir dir;
    QProcess process;
    process.setStandardOutputFile(dir.filePath("out"));
    process.start(kKavri, args);
    process.write(input);
    process.closeWriteChannel();
    Ended run;
    if (process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit)
        run.status = process.exitCode();
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    QFile out(dir.filePath("out"));
    if (out.open(QIODevice::ReadOnly))
        run.out = QString::fromLocal8Bit(out.readAll());
    return run;
}

}  // namespace

// What slurp and slop print, given as an argument or on standard input,
// takes the same pixels as X,Y,W,H.
TEST(CommandLine, TheSelectionToolsGeometriesTakeTheSameRectangle)
{
    const QImage pattern = rgb(patternImage(200, 150, 29));
    PictureWindow shown(pattern, QPoint(380, 260), false);
    const QPoint at = shown.clientOrigin() + QPoint(20, 10);
    const QString x = QString::number(at.x()), y = QString::number(at.y());
    QTemporaryDir dir;
    const QString reference = dir.filePath("reference.png");
    ASSERT_EQ(kavri({QString("--region=%1,%2,90,60").arg(x, y), "--output=" + reference}).status, 0);
    const QImage expected = QImage(reference);
    ASSERT_EQ(differingPixels(expected, pattern.copy(20, 10, 90, 60)), 0);
    const struct {
        QByteArray input;  // empty: the geometry is the argument
        QString region;
    } cases[] = {
        {{}, QString("%1,%2 90x60").arg(x, y)},
        {{}, QString("90x60+%1+%2").arg(x, y)},
        {(x + "," + y + " 90x60\n").toUtf8(), "-"},
        {("  90x60+" + x + "+" + y + "  ").toUtf8(), "-"},
        {("\t" + x + "," + y + ",90,60\n").toUtf8(), "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.region + " " + c.input).toStdString());
        const QString file = dir.filePath("taken.png");
        QFile::remove(file);
        const Ended run = kavriReading(c.input, {"--region", c.region, "--output=" + file});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_EQ(differingPixels(QImage(file), expected), 0);
    }
    for (const QByteArray& bad : {QByteArray(), QByteArray("\n"), QByteArray("1,2 3x4\n5,6 7x8\n")}) {
        SCOPED_TRACE(bad.toStdString());
        const Ended run = kavriReading(bad, {"--region=-", "--output=" + dir.filePath("bad.png")});
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.err.startsWith("Kavri: --region=-: ")) << run.err.toStdString();
        EXPECT_EQ(run.err.count('\n'), 2) << run.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("bad.png")));
    }
}

namespace {

// A session bus of the test's own, which starts no service by itself, and
// DBUS_SESSION_BUS_ADDRESS naming it for the programs started meanwhile;
// with dunst on it when asked.
class NotificationBus {
public:
    explicit NotificationBus(bool withServer) : address_(qgetenv("DBUS_SESSION_BUS_ADDRESS"))
    {
        QFile config(scratch_.filePath("bus.conf"));
        QDir(scratch_.path()).mkdir("services");
        if (!config.open(QIODevice::WriteOnly))
            return;
        config.write(QString("<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                             "<servicedir>%1/services</servicedir><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>")
                         .arg(scratch_.path())
                         .toUtf8());
        config.close();
        bus_.start("dbus-daemon", {"--config-file=" + config.fileName(), "--nofork", "--print-address=1"});
        if (!waitFor([&] { return bus_.canReadLine() || bus_.waitForReadyRead(5); }, 10000))
            return;
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus_.readLine().trimmed());
        if (!withServer) {
            started_ = true;
            return;
        }
        dunst_.start("dunst", {"-config", "/dev/null"});
        started_ = waitFor([] { return runProgram("dunstctl", {"is-paused"}) == 0; }, 10000);
    }
    ~NotificationBus()
    {
        for (QProcess* p : {&dunst_, &bus_}) {
            p->kill();
            p->waitForFinished();
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", address_);
    }
    bool started() const { return started_; }

    // The notifications shown so far, closed into dunst's history: each
    // one's summary and body.
    QStringList history()
    {
        runProgram("dunstctl", {"close-all"});
        pump(200);
        QByteArray json;
        runProgram("dunstctl", {"history"}, &json);
        QStringList shown;
        for (const QJsonValue n : QJsonDocument::fromJson(json)["data"][0].toArray())
            shown.prepend(n["summary"]["data"].toString() + " | " + n["body"]["data"].toString());
        return shown;
    }

private:
    QByteArray address_;
    QTemporaryDir scratch_;
    QProcess bus_;
    QProcess dunst_;
    bool started_ = false;
};

}  // namespace

TEST(CommandLine, NotifySaysWhereThePictureWentOrWhyNot)
{
    NotificationBus bus(true);
    ASSERT_TRUE(bus.started());
    PictureWindow shown(rgb(patternImage(300, 200, 30)), QPoint(100, 100), false);
    QTemporaryDir dir;
    // The file's action opens it with the viewer xdg-open finds.
    QDir(dir.path()).mkdir("bin");
    QFile viewer(dir.filePath("bin/xdg-open"));
    ASSERT_TRUE(viewer.open(QIODevice::WriteOnly));
    viewer.write(QString("#!/bin/sh\necho \"$@\" > '%1'\n").arg(dir.filePath("opened")).toUtf8());
    viewer.close();
    viewer.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(dir.filePath("bin")) + ":" + path);
    const QString file = dir.filePath("shot.png");
    const Ended saved = kavri({"--region=100,100,300,200", "--output=" + file, "--notify"});
    qputenv("PATH", path);
    EXPECT_EQ(saved.status, 0);
    EXPECT_EQ(saved.err, "");
    ASSERT_TRUE(waitFor([] {
        QByteArray count;
        runProgram("dunstctl", {"count", "displayed"}, &count);
        return count.trimmed() == "1";
    }));
    runProgram("dunstctl", {"action", "0"});
    ASSERT_TRUE(waitFor([&] { return QFileInfo(dir.filePath("opened")).size() > 0; }));
    QFile opened(dir.filePath("opened"));
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    EXPECT_EQ(opened.readAll().trimmed(), QFile::encodeName(file));

    EXPECT_EQ(kavri({"--region=100,100,30,20", "--notify"}).status, 0);
    setClipboardText("something else");
    const Ended failed = kavri({"--screen=9", "--output=" + dir.filePath("no.png"), "--notify"});
    EXPECT_EQ(failed.status, 2);
    const QStringList expected = {
        "shot.png に保存しました | 300 x 200 ピクセル\n" + dir.path(),
        "クリップボードに転送しました | 30 x 20 ピクセル",
        "画面をキャプチャできませんでした | --screen=9: there is no such monitor; the monitors are 0 to 0",
    };
    EXPECT_EQ(bus.history().join('\n').toStdString(), expected.join('\n').toStdString());
}

TEST(CommandLine, NoNotificationServerIsOneLineAndTheStatusStays)
{
    QTemporaryDir dir;
    for (const bool busThere : {true, false}) {
        SCOPED_TRACE(busThere);
        std::optional<NotificationBus> bus;
        if (busThere) {
            bus.emplace(false);
            ASSERT_TRUE(bus->started());
        }
        const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        if (!busThere)
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(dir.filePath("no-bus")));
        const QString file = dir.filePath("shot.png");
        const Ended run = kavri({"--region=0,0,40,30", "--output=" + file, "--notify"});
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.err.startsWith("Kavri: no notification was shown: ")) << run.err.toStdString();
        EXPECT_EQ(run.err.count('\n'), 1) << run.err.toStdString();
        EXPECT_EQ(QImage(file).size(), QSize(40, 30));
        const Ended failed = kavri({"--screen=9", "--output=" + file, "--notify"});
        EXPECT_EQ(failed.status, 2);
        EXPECT_EQ(failed.err.count('\n'), 2) << failed.err.toStdString();
    }
}
