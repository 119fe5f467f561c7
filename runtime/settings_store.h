#pragma once
// The per-user settings store: sections as groups, values as text.

#include <QString>

namespace Runtime {

QString GetSetting(const QString& app, const QString& section, const QString& key,
                   const QString& defaultValue = QString());
void SaveSetting(const QString& app, const QString& section, const QString& key,
                 const QString& value);

}  // namespace Runtime
