#pragma once
// Driving and reading the test compositor from outside, as a user's tools
// would: swaymsg, grim, wl-paste, wtype and our virtual pointer.

#include "capture/capture.h"

#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>
#include <memory>

namespace WaylandTest {

extern const QString kKavri;

// The whole layout as grim reads it.
QImage grimScreen();
// The clipboard's PNG as wl-paste reads it (null when it holds none).
QImage pastedImage();
// Keys to the focused window, e.g. {"-M", "ctrl", "t", "-m", "ctrl"}.
bool typeKeys(const QStringList& wtypeArgs);
// Pointer steps: "move X Y", "down", "up", "wait MS".
bool movePointer(const QStringList& steps);
// swaymsg with arguments; its standard output.
QString swaymsg(const QStringList& args);
// sway's rectangle of a window of a process with a title (null when none).
QRect swayWindowRect(qint64 pid, const QString& title);
bool swayWindowFullScreen(qint64 pid);

// A borderless window of ours showing a picture at 1:1 where sway put it
// when told.
class ShownPicture {
public:
    ShownPicture(const QImage& picture, QPoint topLeft);
    ~ShownPicture();
    QRect rect() const { return rect_; }
    QString title() const { return title_; }

private:
    std::unique_ptr<QWidget> widget_;
    QString title_;
    QRect rect_;
};

struct Ended {
    int status = -1;
    QString out;
    QString err;
};

// Kavri started with its own settings folder; env changes the environment
// (an empty value removes the variable).
class KavriRun {
public:
    explicit KavriRun(const QStringList& args, const QMap<QString, QString>& env = {});
    ~KavriRun();
    qint64 pid() const { return process_.processId(); }
    bool running() const { return process_.state() != QProcess::NotRunning; }
    Ended finish(int timeoutMs = 20000);

private:
    QTemporaryDir config_;
    QTemporaryDir scratch_;
    QProcess process_;
};

Ended kavri(const QStringList& args, const QMap<QString, QString>& env = {});

// Kavri as an X11 client of the Wayland session that knows no Wayland
// socket: the desktop portal is then its only way to the screen.
QMap<QString, QString> portalOnly();

}  // namespace WaylandTest
