#pragma once
// What sway (and compositors that speak its IPC) tells of its windows
// through the socket named by SWAYSOCK.

#include <QJsonObject>
#include <QRect>
#include <optional>

namespace SwayIpc {

// The focused window's rectangle in layout pixels, its borders and title
// included; the whole output when a workspace with no window has the
// focus; none when no sway answers.
std::optional<QRect> focusedRect();
// The same in a tree sway gave (GET_TREE's answer); none when nothing in
// it has the focus.
std::optional<QRect> focusedRect(const QJsonObject& tree);
// The rectangle of the window of this process with this title.
std::optional<QRect> windowRect(const QString& title);

}  // namespace SwayIpc
