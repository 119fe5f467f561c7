#pragma once
// Shared support for Kavri's tests under a real X server: a private settings
// folder per test, scripted answers for modal dialogs, pictures shown in
// real windows, and the clipboard read as another X client reads it.

#include "capture/capture.h"
#include "runtime/common_dialog.h"
#include "runtime/delay_timer.h"
#include "runtime/errors.h"
#include "runtime/events.h"
#include "runtime/modal.h"
#include "runtime/pictures.h"
#include "runtime/printer.h"
#include "runtime/program.h"

#include <QByteArray>
#include <QProcess>
#include <QDialog>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <deque>
#include <functional>
#include <memory>

namespace KavriTest {

// A fresh XDG_CONFIG_HOME (and settings path) for the running test.
class TempConfig {
public:
    TempConfig();
    QString path() const { return dir_.path(); }
    // The INI file the settings store writes.
    QString storeFile() const;

private:
    QTemporaryDir dir_;
};

// Answers modal dialogs in order; each answer sees the real dialog object.
// Unexpected dialogs fail the test and are rejected.
class ModalScript {
public:
    using Answer = std::function<int(QDialog&)>;
    ModalScript();
    ~ModalScript();
    void expect(Answer answer);
    // Records a message box's title and text and presses OK.
    void expectMessage(QString* title, QString* text);
    int pending() const { return int(answers_.size()); }
    QStringList seen;  // window titles of every dialog met

private:
    std::deque<Answer> answers_;
};

// Text and icon of a message box passed to an answer.
QString messageText(QDialog& dialog);

// The window system's parts, composed once by the test program's main
// after its application object, as Kavri's main composes them.
void composePlatform();
const PlatformParts& platformParts();

// The outer rectangle of a window of ours, frame included, in screen pixels.
Rect outerRect(QWidget& window);

// Lets events run for a while (repaints, window manager round trips).
void pump(int milliseconds);
// Waits, running events, until the condition holds or the time is up.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 3000);
// Shows a dialog as the program would and waits until it has the focus.
void showActive(QDialog& dialog);

// A top-level window that shows a picture at 1:1 at a given place.
class PictureWindow {
public:
    PictureWindow(const QImage& picture, QPoint topLeft, bool framed = true);
    ~PictureWindow();
    QWidget& widget();
    // Client area's top-left on the screen.
    QPoint clientOrigin();

private:
    std::unique_ptr<QWidget> widget_;
};

// A picture in one pixel format, so that equal pixels compare equal
// whatever padding bytes the source left.
QImage rgb(const QImage& picture);

// Counts the pixels in which the pictures differ (colour only); a size
// mismatch counts more than either has.
long differingPixels(const QImage& a, const QImage& b);

// A picture with a pattern that makes every pixel position distinct.
QImage patternImage(int width, int height, int seed = 0);

// Clipboard as another X client sees it (xclip).
QStringList clipboardTargets();
QByteArray clipboardData(const QString& target);
QImage clipboardImage();  // decoded from image/png
void setClipboardText(const QString& text);

// The built Kavri copied to <prefix>/bin/Kavri; returns the copy's path,
// empty when the copy failed.
QString copyKavriInto(const QString& prefix);

// Runs a program to completion; returns its exit status (-1 when it
// could not start) and fills standard output when asked.
int runProgram(
    const QString& program, const QStringList& args, QByteArray* out = nullptr, int timeoutMs = 10000);

// The screen as ImageMagick's import reads it.
QImage importScreen();

// xdotool with arguments; returns its standard output, trimmed.
QString xdotool(const QStringList& args);

// The X window of a visible top-level window with exactly this title, or 0.
quint64 windowTitled(const QString& title, int timeoutMs = 10000);
// Waits until the X window is no longer shown.
bool windowGone(quint64 window);
// Types into the focused field of a dialog and presses Return.
void typeInto(quint64 dialog, const QString& text);

// The real Kavri program, started as a user would, with its own settings
// folder; driven from outside with xdotool. A program path other than the
// built one runs a copy of Kavri placed elsewhere.
class KavriProcess {
public:
    explicit KavriProcess(
        const QString& configDir, const QStringList& args = {}, const QString& program = QString());
    ~KavriProcess();
    // The X window of the main window (0 when it never appeared).
    quint64 window() const { return window_; }
    // Sends keys to the main window, e.g. "ctrl+t".
    void key(const QString& keys);
    // Closes the main window as the close box does and waits for the end.
    int close(int timeoutMs = 10000);
    bool running() const;
    qint64 pid() const;
    QByteArray output();

private:
    std::unique_ptr<QProcess> process_;
    quint64 window_ = 0;
};

}  // namespace KavriTest
