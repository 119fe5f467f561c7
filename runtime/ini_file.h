#pragma once
// The settings file's format, both ways: INI as QSettings spells it, which
// is what users' files hold (earlier versions wrote them through QSettings).
// The file is kept as its bytes: a value is read where the file has it, and
// a write replaces only the lines of the keys it sets, so comments, other
// programs' sections, the order of keys and every other line's spelling
// stay as they were.

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace Runtime {

struct Setting {
    QString section;
    QString key;
    QString value;
};

namespace Ini {

// The text stored under the section's key: its last line there wins. None
// when the key is missing or stored as no value ("@Invalid()"). Values
// that QSettings reads as another type give that type's text: a list of
// several (an unquoted comma) and a rectangle, size or point give none.
std::optional<QString> value(const QByteArray& file, const QString& section, const QString& key);

// The file with the values set: each replaces every line of its key, a
// missing key is put just after its section's first header, and a
// missing section is added at the end, its keys in the order given.
QByteArray withValues(const QByteArray& file, const QList<Setting>& values);

}  // namespace Ini

}  // namespace Runtime
