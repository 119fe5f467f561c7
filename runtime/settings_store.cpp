#include "settings_store.h"

#include <QSettings>

namespace Runtime {

namespace {

// The store lives under the user's config folder (XDG_CONFIG_HOME honoured),
// one INI file per application.
QSettings openStore(const QString& app)
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, "Kavri", app);
}

}  // namespace

QString GetSetting(const QString& app, const QString& section, const QString& key,
                   const QString& defaultValue)
{
    QSettings store = openStore(app);
    store.beginGroup(section);
    const QVariant value = store.value(key);
    return value.isValid() ? value.toString() : defaultValue;
}

void SaveSetting(const QString& app, const QString& section, const QString& key,
                 const QString& value)
{
    QSettings store = openStore(app);
    store.beginGroup(section);
    store.setValue(key, value);
}

}  // namespace Runtime
