#pragma once
// The JPEG hand-off: each save writes its own temporary BMP into a private
// folder and starts morvel on it; the BMP goes when its converter ends.

#include <QString>
#include <QStringList>

namespace Module2 {

// The per-user folder for the temporary pictures (owner-only, checked);
// raises a runtime error when no such folder can be had.
QString ConverterFolder();
// A new, empty temporary picture file in that folder.
QString NewConverterFile();

// Starts morvel on the BMP without waiting: kStarted, or the code of the
// start failure (2 program missing, 5 not executable, 0 anything else).
inline constexpr int kStarted = -1;
int StartConverter(const QString& bmp, const QString& target);
// The message for a start-failure code.
QString StartFailureText(int code);

// Runs morvel with the options and waits for its end: an empty text when
// the JPEG file is complete, else what went wrong.
QString ConvertNow(const QString& bmp, const QString& target, const QStringList& options);

// Converters started and not yet ended.
int RunningConverters();
// Lets every converter still running finish and removes the temporary
// pictures they no longer need.
void RemoveConverterFiles();

}  // namespace Module2
