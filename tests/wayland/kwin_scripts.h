#pragma once
// KWin's scripting as the KDE tests drive it: a script loaded over D-Bus,
// as KWin's own scripts are, that tells the test what it found through a
// D-Bus call back.

#include <QDBusConnection>
#include <QString>
#include <optional>

namespace WaylandTest {

// Runs a script on the KWin of the bus; the script calls `tell(text)` once.
// What it told, or std::nullopt when it was not run or told nothing in time.
std::optional<QString> runKWinScript(QDBusConnection bus, const QString& body);

// How many windows of the process are full screen on that KWin.
std::optional<int> kwinFullScreenWindows(QDBusConnection bus, qint64 pid);

}  // namespace WaylandTest
