#pragma once
// Kavri without its main window, for scripts and desktop hotkeys:
//   Kavri --desktop | --window | --region | --region=X,Y,W,H | --screen[=N]
//         [--delay=MS] [--pointer] [--output=FILE|FOLDER|-] [--format=png|bmp|jpg]
//         [--clipboard] [--quality=N]
//   Kavri --help | --version

#include "capture/capture.h"
#include "files/files.h"

#include <QString>
#include <QStringList>
#include <cstdio>

namespace CommandLine {

// Exit statuses.
constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kBadUsage = 2;

// Where --output sends the picture.
enum class Destination {
    None,  // no --output: the clipboard
    File,  // the named file; its extension chooses the format
    Folder,  // a new file in that folder, named from the date and time
    StandardOutput,  // --output=-
};

// --screen: one monitor, numbered from 0 in the platform's order, or the
// one under the pointer.
struct ScreenChoice {
    bool wanted = false;
    std::optional<int> number;  // none: the monitor under the pointer
};

struct Options {
    bool help = false;
    bool version = false;
    Capture::Request request;
    bool modeGiven = false;
    ScreenChoice screen;
    QString output;
    Destination destination = Destination::None;
    std::optional<PictureFile::Format> format;  // --format
    bool clipboard = false;
    int quality = 75;
    QString error;  // what is wrong with the usage, if anything
};

// True when the arguments ask for the command line rather than the window.
bool wanted(const QStringList& arguments);
Options parse(const QStringList& arguments);
QString usage();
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

// Runs a parsed, valid command line through the session's window system;
// a chosen rectangle is asked of the chooser.
int run(const Options& options, const PlatformParts& platform, Capture::AreaChooser chooser = {});
// Says why on the error stream, as the command line says every failure;
// the exit status of a failure.
int fail(const QString& line);

}  // namespace CommandLine
