#pragma once
// File names as the system has them: bytes, which need not be UTF-8. Qt
// turns a name's bytes into a QString and back through UTF-8, so a byte
// that is no part of valid UTF-8 comes back as other bytes (U+FFFD's), and
// two such names become one. These keep every byte: UTF-8 as usual, each
// other byte as the lone surrogate U+DC80 + byte (as Python's
// "surrogateescape" does).

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace Runtime {

QString fileNameFrom(QByteArrayView bytes);
QByteArray fileNameBytes(QStringView name);
// Whether Qt's own file calls (QFile, QSaveFile, QFileInfo, QProcess's
// arguments) reach the file of this name: its bytes are UTF-8.
bool qtReaches(QStringView name);

}  // namespace Runtime
