#pragma once
// What a screen reader is told of the windowed program beyond Qt's own
// defaults: a control's description says where it sits (its menu path,
// frame or dialog), and the menu items, whose descriptions Qt leaves
// empty, get them through an accessible interface of our own.

#include <QString>

class QAction;

namespace Accessible {

// A caption as it reads without the access-key marker: "開く(&O)..." reads
// "開く(O)...", as Qt names the menu item; "&&" stays one "&".
QString withoutAccessKey(const QString& caption);

// Where a menu command is and how it is typed, e.g.
// "ﾌｧｲﾙ(F) > 開く(O)... (Ctrl+O)": the menus above it and its shortcut,
// or for a menu of the menu bar its Alt key: "ﾌｧｲﾙ(F) (Alt+F)".
QString commandPath(const QAction* item);

// Makes Qt describe each menu item by its command path. Once, before the
// first menu is asked for.
void describeMenuItems();

}  // namespace Accessible
