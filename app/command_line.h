#pragma once
// Kavri without its main window, for scripts and desktop hotkeys: runs
// what the options (options.h) ask for.

#include "options.h"

#include "capture/capture.h"
#include "files/files.h"
#include "runtime/result.h"

#include <QString>
#include <QStringList>
#include <QImage>
#include <cstdio>
#include <functional>

namespace CommandLine {

// Writes the text to the stream at once, in the locale's encoding.
void print(FILE* stream, const QString& text);
QString versionLine();

// Whether a valid command line needs of the window system no more than
// the screen's pixels, its monitors and the pointer: a file, no clipboard,
// no rectangle chosen on our overlay.
bool readsOnlyTheScreen(const Options& options);

// Ends a command-line run at once: everything is written and the clipboard
// is in safe hands, and a script or hotkey waiting for us gains nothing
// from Qt's teardown, which reads the font folders (40 ms on a 4K
// screen's run).
[[noreturn]] void end(int status);

// What became of a run, for --notify.
struct Outcome {
    int status = kSuccess;
    QString failure;  // why it failed, as standard error says
    bool cancelled = false;  // the selection was abandoned
    QImage picture;  // the picture taken, when it was
    QString file;  // the file written, absolute; empty for standard output and the clipboard
    bool toStandardOutput = false;
    bool onClipboard = false;
};
// Tells the user of the outcome: done when told, else why not.
using Notifier = std::function<Runtime::Status(const Outcome&)>;

// Runs a parsed, valid command line through the session's window system;
// a chosen rectangle is asked of the chooser, and with --notify the
// notifier tells the user of the end.
int run(const Options& options, const PlatformParts& platform, Capture::AreaChooser chooser = {},
    const Notifier& notifier = {});
// Says the line on the error stream, as the command line says every
// failure and note.
void say(const QString& line);
// Says why it failed; the exit status given.
int fail(const QString& line, int status = kFailure);

}  // namespace CommandLine
