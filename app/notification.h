#pragma once
// --notify: a desktop notification (org.freedesktop.Notifications) of
// where a command-line capture went, or why it failed. Kavri starts
// itself again as the notification's sender, in a session of its own, so
// that the run ends at once while the sender waits for the user's click
// on "開く" (the notification's action, where the server offers actions)
// to open the file with the desktop's viewer (xdg-open). The sender says
// over a pipe whether the notification was shown.

#include "command_line.h"

#include "runtime/result.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <optional>

namespace Notification {

// What the notification says.
struct Notice {
    QString summary;
    QString body;  // plain text; markup is escaped where the server reads it
    QString file;  // what "開く" opens; empty: no action
    QImage thumbnail;  // null: none
    bool operator==(const Notice&) const = default;
};

// The Japanese texts for an outcome, with a thumbnail of at most 128
// pixels a side.
Notice noticeFor(const CommandLine::Outcome& outcome);

// Sends the notice through a sender started for it and waits at most a
// few seconds for its word: done when shown, else why not.
Runtime::Status notify(const Notice& notice);

// The command line's notifier: noticeFor, then notify.
CommandLine::Notifier notifier();

// The sender's private first argument.
inline constexpr char kSenderMode[] = "--notification-sender";
bool senderWanted(int argc, char** argv);
// The sender's run (notification_sender.cpp), under a QCoreApplication.
int runSender(int& argc, char** argv);

// Notice as the sender reads it from its standard input.
QByteArray serialized(const Notice& notice);
std::optional<Notice> deserialized(const QByteArray& bytes);

}  // namespace Notification
