#pragma once
// The command line's words, read into what they ask for: no display, no
// files written, nothing run. A usage error is a text naming the option
// and what is wrong with it.
//   Kavri --desktop | --window | --region[=GEOMETRY|-] | --screen[=N|NAME]
//         [--delay=MS] [--pointer] [--output=FILE|FOLDER|-] [--format=png|bmp|jpg]
//         [--clipboard] [--quality=N] [--notify]
//   Kavri --help | --version

#include "capture/capture.h"
#include "files/files.h"

#include <QByteArray>
#include <QRect>
#include <QString>
#include <QStringList>
#include <optional>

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

// --screen: one monitor, by its number from 0 in the platform's order or
// by the name the window system gives it, or the one under the pointer.
struct ScreenChoice {
    bool wanted = false;
    std::optional<int> number;
    QString name;  // empty: by number, or the monitor under the pointer
};

struct Options {
    bool help = false;
    bool version = false;
    Capture::Request request;
    bool modeGiven = false;
    QString mode;  // the capture mode as given, to tell a repeat from another mode
    bool regionFromInput = false;  // --region=-: the geometry is on standard input
    bool regionFromLast = false;  // --region=last: the rectangle chosen last
    ScreenChoice screen;
    QString output;
    Destination destination = Destination::None;
    std::optional<PictureFile::Format> format;  // --format
    bool clipboard = false;
    bool notify = false;
    int quality = 75;
    QString error;  // what is wrong with the usage, if anything
};

// True when the arguments ask for the command line rather than the window:
// any word at all after the program's name.
bool wanted(const QStringList& arguments);
Options parse(const QStringList& arguments);

// A rectangle of the screen in one of the forms the selection tools print:
// X,Y,W,H; "X,Y WxH" (slurp); WxH+X+Y (slop; an offset's minus makes it
// negative, -5 or +-5). Blanks around it are allowed. Either the rectangle
// or what is wrong with the text.
struct Geometry {
    std::optional<Rect> rect;
    QString error;
};
Geometry parseGeometry(const QString& text);

// --region=-: takes the geometry from what standard input held (at most
// kMostInput bytes were read; more means too long): one line, a trailing
// line end allowed; anything else sets the usage error, naming what was read.
constexpr int kMostInput = 4096;
void takeRegionFromInput(Options& options, const QByteArray& input);
// --region=last: the rectangle the frozen screen gave last, as kept; none
// kept is a usage error.
void takeLastRegion(Options& options, const std::optional<QRect>& last);

// --output=- may not pour picture bytes onto a terminal.
QString terminalError(const Options& options, bool standardOutputIsTerminal);

QString usage();
// The line under a usage error.
QString usageHint();

}  // namespace CommandLine
