#pragma once
// What sway (and compositors that speak its IPC) tells of its windows
// through the socket named by SWAYSOCK.

#include <QJsonObject>
#include <QList>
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
// The rectangles of the windows shown (on visible workspaces), floating
// ones, which sway draws over the rest, first, the last drawn first; none
// when no sway answers.
std::optional<QList<QRect>> shownWindowRects();
QList<QRect> shownWindowRects(const QJsonObject& tree);
// The rectangle of the window of this process with this title.
std::optional<QRect> windowRect(const QString& title);

}  // namespace SwayIpc
