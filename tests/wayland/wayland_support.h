#pragma once
// Driving and reading a test compositor from outside, as a user's tools
// would. The same test table runs on every desktop test.sh starts (sway,
// GNOME, KDE): each has a driver, a `Desktop`, chosen by KAVRI_COMPOSITOR,
// that types, moves the pointer, places windows where the desktop lets a
// client, and takes the reference picture of the screen with the desktop's
// own means. The clipboard is read with wl-paste on all of them.

#include "capture/capture.h"

#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

namespace WaylandTest {

extern const QString kKavri;

class Desktop {
public:
    virtual ~Desktop() = default;
    // "sway", "gnome" or "kde".
    virtual QString name() const = 0;

    // The whole screen in device pixels, as the desktop's own screenshot
    // tool reads it; null when it cannot.
    virtual QImage screen() = 0;
    // A key chord to the focused window: "ctrl+t", "Escape", "Return".
    virtual bool pressKeys(const QString& chord) = 0;
    // Text typed into the focused window, key by key.
    virtual bool typeText(const QString& text)
    {
        for (const QChar c : text)
            if (!pressKeys(QString(c)))
                return false;
        return true;
    }
    // Pointer steps in device pixels of the screen: "move X Y", "down",
    // "up", "wait MS".
    virtual bool movePointer(const QStringList& steps) = 0;

    // Whether the compositor lets a test move a window to a point.
    virtual bool placesWindows() const = 0;
    // Moves a window of a process with a title (false when not done).
    virtual bool placeWindow(qint64 pid, const QString& title, QPoint topLeft) = 0;
    // Asks the window to close, as its close button would.
    virtual bool closeWindow(qint64 pid, const QString& title) = 0;
    // Makes it the active window (false when the desktop offers no way).
    virtual bool focusWindow(qint64 pid, const QString& title) = 0;
    // Whether a window of a process with that title is mapped, and where,
    // when the desktop tells (std::nullopt: it does not tell).
    virtual std::optional<bool> windowShown(qint64 pid, const QString& title) = 0;
    virtual std::optional<bool> windowFullScreen(qint64 pid) = 0;

    // What Kavri can learn here: the active window's rectangle, and the
    // pointer's arrow in desktop pictures.
    virtual bool tellsActiveWindow() const = 0;

    // Variables a Kavri run on this desktop needs beyond the test's own.
    virtual QMap<QString, QString> kavriEnvironment() const { return {}; }
};

// The desktop of this test run; made once the application object exists.
Desktop& desktop();

// A driver makes itself known with a static Registration in its own file:
// `enter` runs before the application object exists, sets this process's
// environment for the desktop (WAYLAND_DISPLAY, the session bus, ...)
// and returns why the desktop is not usable, or an empty string.
struct Registration {
    Registration(
        const char* name, std::function<QString()> enter, std::function<std::unique_ptr<Desktop>()> make);
};
// The environment of a desktop started by scripts/<desktop>.sh under the
// variable prefix (KAVRI_WL_, KAVRI_GNOME_, ...): WAYLAND_DISPLAY, the
// session bus, the runtime folder, XDG_CURRENT_DESKTOP; an empty string
// or why the desktop did not start.
QString enterStartedDesktop(const QByteArray& prefix, const QByteArray& currentDesktop);
// Selects and enters the desktop KAVRI_COMPOSITOR names (sway by default).
QString enterDesktop();

// The clipboard's PNG as wl-paste reads it (null when it holds none).
QImage pastedImage();
// A text on the clipboard through wl-copy, so that a capture that never
// reaches the clipboard leaves it there.
bool copyText(const QString& text);
QString pastedText();

// Where a picture stands in a screen picture, nearest to a guess first;
// null when it is not there whole.
QRect findPicture(const QImage& screen, const QImage& picture, QPoint guess = QPoint());
// The screen equals one of two reference pictures taken around a capture:
// a clock in a desktop's panel may turn between them.
bool sameAsScreenAround(const QImage& captured, const QImage& before);

// A frameless window of ours showing a picture at 1:1: where asked when
// the desktop places windows, else where the desktop put it.
class ShownPicture {
public:
    ShownPicture(const QImage& picture, QPoint topLeft);
    ~ShownPicture();
    QRect rect() const { return rect_; }
    QString title() const { return title_; }
    // Turns a small square in the picture's bottom-right corner over (the
    // picture's pixels, or their inverse): a change made to the live screen.
    void turnCornerOver();
    // Whether a screen picture shows the corner as it is drawn now.
    bool cornerShownIn(const QImage& screen) const;

private:
    std::unique_ptr<QWidget> widget_;
    QString title_;
    QRect rect_;
    QImage picture_;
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
