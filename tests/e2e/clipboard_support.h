#pragma once
// What the clipboard tests share: Kavri's holder processes found in /proc,
// one run of Kavri to its end, helper programs ended with the test, and an
// X server of a test's own showing a given picture.
#include "tests/support/kavri_test.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace KavriTest {

inline const QString kKavri = QString(KAVRI_BIN_DIR) + "/Kavri";

struct HolderProcess {
    qint64 pid = 0;
    bool ownSession = false;  // leads its own session
    bool noTerminal = false;  // has no controlling terminal
    bool quietStreams = false;  // standard streams on /dev/null
};

inline QByteArray readProc(qint64 pid, const char* name)
{
    QFile f(QString("/proc/%1/%2").arg(pid).arg(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Kavri's clipboard holders serving a display, found in /proc.
inline QList<HolderProcess> holdersOf(const QString& display)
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

inline QString ourDisplay() { return qEnvironmentVariable("DISPLAY"); }

// Runs `Kavri ARGS` to its end; its exit status.
inline int kavriOnce(const QStringList& args, QString* err = nullptr)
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

inline QString regionOf(PictureWindow& shown, QSize size)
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
inline QString firstLine(const QString& file)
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

// Random pixels: a picture whose PNG is as large as a screen's can be and
// whose every other encoding is as costly.
inline QImage noiseImage(int width, int height, quint32 seed)
{
    QImage picture(width, height, QImage::Format_RGB32);
    QRandomGenerator noise(seed);
    for (int y = 0; y < picture.height(); ++y)
        noise.fillRange(reinterpret_cast<quint32*>(picture.scanLine(y)), picture.width());
    return rgb(picture);
}

}  // namespace KavriTest
