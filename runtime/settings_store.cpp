#include "settings_store.h"

#include "pictures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace Runtime {

namespace {

// Where QSettings keeps an organization's INI files, the user's folder
// (XDG_CONFIG_HOME honoured) first: each folder's file of the application,
// then the organization's own. Earlier versions read every one, the
// user's application file taking precedence.
QStringList storeFiles(const QString& app)
{
    QStringList files;
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation))
        files << folder + "/Kavri/" + app + ".ini" << folder + "/Kavri.ini";
    return files;
}

}  // namespace

QString GetSetting(
    const QString& app, const QString& section, const QString& key, const QString& defaultValue)
{
    // A file that cannot be read counts as empty.
    for (const QString& path : storeFiles(app)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        if (const std::optional<QString> value = Ini::value(file.readAll(), section, key))
            return *value;
    }
    return defaultValue;
}

QString SettingsFile(const QString& app)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Kavri/" + app + ".ini";
}

Status SaveSettings(const QString& app, const QList<Setting>& values)
{
    const Failure notWritten = Failure::of(errPathFileAccess);
    const QString path = SettingsFile(app);
    QByteArray data;
    const QFileInfo info(path);
    const bool existed = info.exists() || info.isSymLink();
    if (existed) {
        // A file we cannot both read and replace is left as it is: its
        // other lines would be lost, or it was made read-only on purpose.
        QFile in(path);
        if (info.isDir() || !in.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
            return notWritten;
        data = in.readAll();
        if (in.error() != QFileDevice::NoError)
            return notWritten;
    }
    const QByteArray out = Ini::withValues(data, values);

    if (!QDir().mkpath(info.absolutePath()))
        return notWritten;
    // Through a new file that takes the name once complete and on disk, so
    // a full disk, a kill or another Kavri ending at the same time never
    // leaves half a file, nor a stray one.
    return WriteWholeFile(
        path, [&](QFileDevice& file) { return file.write(out) == out.size(); }, Writing::Private);
}

}  // namespace Runtime
