#pragma once
// What Kavri keeps between runs: read once at start, written once at exit.

#include "runtime/result.h"

#include <QString>
#include <QStringList>
#include <cstdint>

namespace Settings {

inline const QString kApp = QStringLiteral("Capture");
inline const QString kStartup = QStringLiteral("Startup");
inline const QString kCapture = QStringLiteral("Capture");

constexpr int kDefaultTop = 0;
constexpr int kDefaultLeft = 0;
constexpr int kDefaultWidth = 4500;
constexpr int kDefaultHeight = 3000;
constexpr int kDefaultDelay = 2000;
inline const QString kDefaultEditer = QStringLiteral("Pbrush.exe");
constexpr int16_t kDefaultTransClipboard = 1;

struct Stored {
    // Outer frame in twips.
    int top = kDefaultTop;
    int left = kDefaultLeft;
    int width = kDefaultWidth;
    int height = kDefaultHeight;
    int delayTime = kDefaultDelay;
    QString editerName = kDefaultEditer;
    QString initDir;
    int16_t transClipboard = kDefaultTransClipboard;
    QStringList recentFiles;  // oldest first
};

// What the settings dialog edits: handed to it, and taken back on OK.
struct Choices {
    QString editerName = kDefaultEditer;
    int delayTime = kDefaultDelay;
    int16_t transClipboard = kDefaultTransClipboard;
    bool operator==(const Choices&) const = default;
};

// "MRU  1" ... : "MRU " then the number with a blank for its sign.
QString recentKey(int n);

// Reads every key in the stored order; values that cannot be read as
// numbers, and delays no timer can run, take their defaults.
Stored read(const QString& defaultInitDir);
// Writes every key in the stored order. An empty recent list writes the
// end marker "-" under "MRU  1". A failure, with notSavedText(), when the
// store could not be written.
Runtime::Status write(const Stored& values);
// The message for settings that could not be saved.
QString notSavedText();

// A delay the timer can run: 1 to 65535 ms.
bool isUsableDelay(long long ms);

}  // namespace Settings
