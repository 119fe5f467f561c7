// The captured picture stays on the clipboard after Kavri ends: in a
// clipboard manager where one runs, otherwise in a holder process of
// Kavri's own that ends when another program copies.
#include "tests/support/kavri_test.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace KavriTest;

namespace {

const QString kKavri = QString(KAVRI_BIN_DIR) + "/Kavri";

struct HolderProcess {
    qint64 pid = 0;
    bool ownSession = false;  // leads its own session
    bool noTerminal = false;  // has no controlling terminal
    bool quietStreams = false;  // standard streams on /dev/null
};

QByteArray readProc(qint64 pid, const char* name)
{
    QFile f(QString("/proc/%1/%2").arg(pid).arg(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Kavri's clipboard holders serving a display, found in /proc.
QList<HolderProcess> holdersOf(const QString& display)
{
    QList<HolderProcess> found;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QList<QByteArray> args = readProc(pid, "cmdline").split('\0');
        if (args.size() < 2 || args[1] != "--clipboard-holder" ||
            !readProc(pid, "environ").split('\0').contains("DISPLAY=" + display.toLatin1()))
            continue;
        // pid (comm) state ppid pgrp session tty_nr ...
        const QByteArray stat = readProc(pid, "stat");
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        HolderProcess h;
        h.pid = pid;
        h.ownSession = fields.size() > 4 && fields[3].toLongLong() == pid;
        h.noTerminal = fields.size() > 4 && fields[4] == "0";
        h.quietStreams = true;
        for (int fd = 0; fd < 3; ++fd)
            h.quietStreams &=
                QFileInfo(QString("/proc/%1/fd/%2").arg(pid).arg(fd)).symLinkTarget() == "/dev/null";
        found << h;
    }
    return found;
}

QString ourDisplay() { return qEnvironmentVariable("DISPLAY"); }

// Runs `Kavri ARGS` to its end; its exit status.
int kavriOnce(const QStringList& args, QString* err = nullptr)
{
    QTemporaryDir config;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", config.path());
    p.setProcessEnvironment(env);
    p.start(kKavri, args);
    // Generous: a Kavri that waits for the next copy never ends by itself.
    const bool ended =
        waitFor([&] { return p.state() == QProcess::NotRunning || p.waitForFinished(5); }, 5000);
    if (err)
        *err = QString::fromLocal8Bit(p.readAllStandardError());
    if (!ended) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QString regionOf(PictureWindow& shown, QSize size)
{
    const QPoint at = shown.clientOrigin();
    return QString("--region=%1,%2,%3,%4").arg(at.x()).arg(at.y()).arg(size.width()).arg(size.height());
}

// Points the programs we start (xclip, import, Kavri) at another display.
class OtherDisplay {
public:
    explicit OtherDisplay(const QString& display) : saved_(qgetenv("DISPLAY"))
    {
        qputenv("DISPLAY", display.toLatin1());
    }
    ~OtherDisplay() { qputenv("DISPLAY", saved_); }

private:
    QByteArray saved_;
};

// A started helper program, ended by its process id when the test ends.
class Started {
public:
    Started(const QString& program, const QStringList& args,
        const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
        const QString& outputFile = QProcess::nullDevice())
    {
        process_.setProcessEnvironment(env);
        process_.setStandardOutputFile(outputFile);
        process_.setStandardErrorFile(QProcess::nullDevice());
        process_.start(program, args);
        process_.waitForStarted();
    }
    ~Started() { stop(); }
    void stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished();
        }
    }

private:
    QProcess process_;
};

// The first line a program wrote to a file, once it is there.
QString firstLine(const QString& file)
{
    QString line;
    waitFor(
        [&] {
            QFile f(file);
            if (f.open(QIODevice::ReadOnly))
                line = QString::fromLatin1(f.readLine()).trimmed();
            return !line.isEmpty();
        },
        10000);
    return line;
}

// An X server of our own for one test, showing a picture on its root
// window, so that what the test starts there leaves the shared one alone.
class PrivateScreen {
public:
    PrivateScreen(const QImage& picture)
        : server_("Xvfb",
              {"-displayfd", "1", "-screen", "0",
                  QString("%1x%2x24").arg(picture.width()).arg(picture.height()), "-nolisten", "tcp",
                  "-noreset"},
              QProcessEnvironment::systemEnvironment(), dir_.filePath("display"))
    {
        const QString number = firstLine(dir_.filePath("display"));
        if (number.isEmpty())
            return;
        display_ = ":" + number;
        const QString file = dir_.filePath("picture.png");
        OtherDisplay here(display_);
        // display sets the root window's background and exits (with 1).
        showing_ = picture.save(file) &&
            runProgram("display", {"-window", "root", file}, nullptr, 20000) >= 0 &&
            differingPixels(importScreen(), picture) == 0;
    }
    // Empty when the server did not start.
    QString display() const { return display_; }
    bool showing() const { return showing_; }
    void stop() { server_.stop(); }

private:
    QTemporaryDir dir_;
    Started server_;
    QString display_;
    bool showing_ = false;
};

}  // namespace

TEST(ClipboardAfterExit, WithNoManagerAHolderKeepsTheCaptureUntilAnotherProgramCopies)
{
    setClipboardText("no holder left from before");
    ASSERT_TRUE(waitFor([] { return holdersOf(ourDisplay()).isEmpty(); }));
    TempConfig config;
    PictureWindow marker(patternImage(200, 150, 41), QPoint(500, 400), false);
    QImage captured;
    QByteArray servedByKavri;
    QStringList offered;
    {
        KavriProcess kavri(config.path());
        ASSERT_NE(kavri.window(), 0u);
        kavri.key("ctrl+t");
        ASSERT_TRUE(waitFor([] { return clipboardTargets().contains("image/png"); }, 5000));
        servedByKavri = clipboardData("image/png");
        captured = rgb(QImage::fromData(servedByKavri, "PNG"));
        offered = clipboardTargets();
        ASSERT_EQ(kavri.close(), 0);
    }
    ASSERT_FALSE(captured.isNull());
    // Encoded at the fastest zlib level, and the holder serves those bytes.
    const qsizetype idat = servedByKavri.indexOf("IDAT");
    ASSERT_GT(idat, 0);
    EXPECT_EQ(servedByKavri.mid(idat + 4, 2), QByteArray("\x78\x01"));
    EXPECT_EQ(clipboardData("image/png"), servedByKavri);
    // The same picture in every image type Kavri offered, from the holder.
    const QStringList kept = clipboardTargets();
    for (const QString& type : offered)
        if (type.startsWith("image/")) {
            EXPECT_TRUE(kept.contains(type)) << type.toStdString();
        }
    EXPECT_EQ(differingPixels(clipboardImage(), captured), 0);
    EXPECT_EQ(differingPixels(QImage::fromData(clipboardData("image/bmp"), "BMP"), captured), 0);
    EXPECT_FALSE(QImage::fromData(clipboardData("image/jpeg"), "JPEG").isNull());

    const QList<HolderProcess> holders = holdersOf(ourDisplay());
    ASSERT_EQ(holders.size(), 1);
    EXPECT_TRUE(holders[0].ownSession);
    EXPECT_TRUE(holders[0].noTerminal);
    EXPECT_TRUE(holders[0].quietStreams);

    setClipboardText("something else");
    EXPECT_TRUE(waitFor([] { return holdersOf(ourDisplay()).isEmpty(); }, 3000));
    EXPECT_EQ(QString::fromUtf8(clipboardData("UTF8_STRING")), "something else");
}

TEST(ClipboardAfterExit, CommandLineCopiesReturnAndLeaveOneHolder)
{
    setClipboardText("no holder left from before");
    const QImage first = rgb(patternImage(160, 120, 42)), second = rgb(patternImage(160, 120, 43));
    for (const QImage& pattern : {first, second}) {
        PictureWindow shown(pattern, QPoint(200, 300), false);
        QString err;
        ASSERT_EQ(kavriOnce({regionOf(shown, pattern.size()), "--clipboard"}, &err), 0) << err.toStdString();
        EXPECT_EQ(differingPixels(clipboardImage(), pattern), 0);
        // The newer holder has replaced the older one.
        EXPECT_TRUE(waitFor([] { return holdersOf(ourDisplay()).size() == 1; }, 3000));
    }
    pump(300);
    EXPECT_EQ(holdersOf(ourDisplay()).size(), 1);
    EXPECT_EQ(differingPixels(clipboardImage(), second), 0);
    setClipboardText("done");
    EXPECT_TRUE(waitFor([] { return holdersOf(ourDisplay()).isEmpty(); }, 3000));
}

TEST(ClipboardAfterExit, NothingIsHandedOverWhenAnotherProgramCopiedSince)
{
    setClipboardText("no holder left from before");
    TempConfig config;
    KavriProcess kavri(config.path());
    ASSERT_NE(kavri.window(), 0u);
    kavri.key("ctrl+t");
    ASSERT_TRUE(waitFor([] { return clipboardTargets().contains("image/png"); }, 5000));
    setClipboardText("copied after the capture");
    ASSERT_EQ(kavri.close(), 0);
    pump(300);
    EXPECT_TRUE(holdersOf(ourDisplay()).isEmpty());
    EXPECT_EQ(QString::fromUtf8(clipboardData("UTF8_STRING")), "copied after the capture");
}

TEST(ClipboardAfterExit, ARunningClipboardManagerGetsThePictureAndNoHolderStarts)
{
    ASSERT_FALSE(QStandardPaths::findExecutable("xfsettingsd").isEmpty()) << "xfce4-settings is missing";
    const QImage pattern = rgb(patternImage(640, 480, 45));
    PrivateScreen screen(pattern);
    ASSERT_TRUE(screen.showing());
    OtherDisplay here(screen.display());
    // Xfce's settings daemon, whose clipboard manager keeps images, on a
    // private session bus with a private home.
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    Started bus("dbus-daemon", {"--session", "--nofork", "--print-address=1"}, env, home.filePath("bus"));
    const QString address = firstLine(home.filePath("bus"));
    ASSERT_FALSE(address.isEmpty());
    env.insert("DBUS_SESSION_BUS_ADDRESS", address);
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
        env.insert(name, home.path());
    env.insert("NO_AT_BRIDGE", "1");
    Started manager("xfsettingsd", {"--disable-wm-check"}, env);
    // Until the manager is up Kavri hands the picture to a holder; once it
    // is, to the manager alone.
    auto heldByManager = [] {
        const QStringList targets = clipboardTargets();
        return targets.contains("image/png") && !targets.contains("application/x-qt-image");
    };
    bool handedOver = false;
    for (int attempt = 0; attempt < 20 && !handedOver; ++attempt) {
        setClipboardText("before");
        ASSERT_TRUE(waitFor([&] { return holdersOf(screen.display()).isEmpty(); }));
        QString err;
        ASSERT_EQ(kavriOnce({"--desktop", "--clipboard"}, &err), 0) << err.toStdString();
        handedOver = holdersOf(screen.display()).isEmpty() && waitFor(heldByManager, 1000);
    }
    ASSERT_TRUE(handedOver);
    EXPECT_EQ(differingPixels(clipboardImage(), pattern), 0);
    pump(300);
    EXPECT_TRUE(holdersOf(screen.display()).isEmpty());
}

TEST(ClipboardAfterExit, AFourKScreenPastesAsPngFromTheHolder)
{
    // Noise, so that the PNG is as large as such a screen's can be.
    QImage pattern(3840, 2160, QImage::Format_RGB32);
    QRandomGenerator noise(44);
    for (int y = 0; y < pattern.height(); ++y)
        noise.fillRange(reinterpret_cast<quint32*>(pattern.scanLine(y)), pattern.width());
    pattern = rgb(pattern);
    PrivateScreen screen(pattern);
    ASSERT_TRUE(screen.showing());
    {
        OtherDisplay here(screen.display());
        QString err;
        ASSERT_EQ(kavriOnce({"--desktop", "--clipboard"}, &err), 0) << err.toStdString();
        const QByteArray png = clipboardData("image/png");
        // Many times what the holder puts in one property: it came in INCR steps.
        EXPECT_GT(png.size(), 16 * 1024 * 1024);
        EXPECT_EQ(differingPixels(QImage::fromData(png, "PNG"), pattern), 0);
        EXPECT_EQ(holdersOf(screen.display()).size(), 1);
    }
    screen.stop();
    // The holder goes with its display.
    EXPECT_TRUE(waitFor([&] { return holdersOf(screen.display()).isEmpty(); }, 5000));
}
