#pragma once
// The program itself and the programs it starts: its folder and version,
// starting another program.

#include <QString>

namespace Runtime {

// Starts a command line (program and arguments, split by the usual quoting
// rules) as its own process, without a shell; raises when it cannot start.
void Shell(const QString& commandLine, int windowStyle);

QString AppPath();  // the program's folder, without a closing separator
// Where the user's pictures are: the Pictures folder where there is one,
// else the home folder; with a closing separator.
QString PicturesFolder();
int AppMajor();
int AppMinor();
int AppRevision();
// The version of the converter built beside Kavri, e.g. "1.01".
QString ConverterVersion();

}  // namespace Runtime
