#pragma once
// The per-user settings store: one INI file per application, sections as
// groups, values as text (the format is runtime/ini_file.h's).

#include "ini_file.h"
#include "result.h"

#include <QList>
#include <QString>

namespace Runtime {

// The stored text, or the default when no store file has the key.
QString GetSetting(
    const QString& app, const QString& section, const QString& key, const QString& defaultValue = QString());

// Writes the values in one pass over the store's file: each replaces its
// key's line, a missing key joins its section, and every other line of the
// file (other keys, comments, lines the store cannot read) stays as it was.
// A failure when nothing was written: the folder or the file cannot be
// written, or a file is there that cannot be read, which is then left
// untouched.
Status SaveSettings(const QString& app, const QList<Setting>& values);
// Where the store keeps the application's settings.
QString SettingsFile(const QString& app);

}  // namespace Runtime
