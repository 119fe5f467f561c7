#include "settings.h"

#include "runtime/settings_store.h"

namespace Settings {

namespace {

QString get(const QString& section, const QString& key, const QString& def = QString())
{
    return Runtime::GetSetting(kApp, section, key, def);
}

// Numbers are stored as whole decimal text; anything else (a fraction,
// "nan", a number beyond 32 bits) reads as the default.
int readInt(const QString& section, const QString& key, int def)
{
    bool ok = false;
    const int value = get(section, key, QString::number(def)).trimmed().toInt(&ok, 10);
    return ok ? value : def;
}

}  // namespace

QString recentKey(int n) { return QString("MRU  %1").arg(n); }

bool isUsableDelay(long long ms) { return ms >= 1 && ms <= 65535; }

Stored read(const QString& defaultInitDir)
{
    Stored s;
    s.top = readInt(kStartup, "Top", kDefaultTop);
    s.left = readInt(kStartup, "Left", kDefaultLeft);
    s.width = readInt(kStartup, "Width", kDefaultWidth);
    s.height = readInt(kStartup, "Height", kDefaultHeight);
    s.delayTime = readInt(kCapture, "DelayTime", kDefaultDelay);
    if (!isUsableDelay(s.delayTime))
        s.delayTime = kDefaultDelay;
    s.editerName = get(kCapture, "EditerName", kDefaultEditer);
    s.initDir = get(kStartup, "InitDir", defaultInitDir);
    const int trans = readInt(kStartup, "TransClipboard", kDefaultTransClipboard);
    s.transClipboard = (trans < INT16_MIN || trans > INT16_MAX) ? kDefaultTransClipboard : int16_t(trans);
    for (int n = 1; n <= 4; ++n) {
        const QString path = get(kStartup, recentKey(n));
        if (path.isEmpty() || path == "-")
            break;
        s.recentFiles << path;
    }
    return s;
}

Runtime::Status write(const Stored& s)
{
    QList<Runtime::Setting> values = {
        {kStartup, "Top", QString::number(s.top)},
        {kStartup, "Left", QString::number(s.left)},
        {kStartup, "Width", QString::number(s.width)},
        {kStartup, "Height", QString::number(s.height)},
        {kCapture, "DelayTime", QString::number(s.delayTime)},
        {kCapture, "EditerName", s.editerName},
        {kStartup, "InitDir", s.initDir},
        {kStartup, "TransClipboard", QString::number(s.transClipboard)},
    };
    if (s.recentFiles.isEmpty())
        values.append({kStartup, recentKey(1), "-"});
    for (int i = 0; i < s.recentFiles.size(); ++i)
        values.append({kStartup, recentKey(i + 1), s.recentFiles[i]});
    const Runtime::Status saved = Runtime::SaveSettings(kApp, values);
    if (saved.failed())
        return Runtime::Failure{saved.failure().number, notSavedText()};
    return saved;
}

QString notSavedText()
{
    return QString("設定を %1 に保存できませんでした。").arg(Runtime::SettingsFile(kApp));
}

}  // namespace Settings
