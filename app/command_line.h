#pragma once
// Kavri without its main window, for scripts and desktop hotkeys:
//   Kavri --desktop | --window | --region | --region=X,Y,W,H
//         [--delay=MS] [--pointer] [--output=FILE] [--clipboard] [--quality=N]
//   Kavri --help | --version

#include "capture/capture.h"

#include <QString>
#include <QStringList>
#include <cstdio>

namespace CommandLine {

// Exit statuses.
constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kBadUsage = 2;

struct Options {
    bool help = false;
    bool version = false;
    Capture::Request request;
    bool modeGiven = false;
    QString output;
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

// Runs a parsed, valid command line; needs the application object.
int run(const Options& options);

}  // namespace CommandLine
