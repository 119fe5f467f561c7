#include "settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStringEncoder>

#include <algorithm>
#include <vector>

namespace Runtime {

namespace {

// The store lives under the user's config folder (XDG_CONFIG_HOME honoured),
// one INI file per application.
QSettings openStore(const QString& app)
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, "Kavri", app);
}

// Keys are spelt as the store's reader expects: letters, digits and "_-."
// as they are, "/" as "\", anything else as %XX or %UXXXX.
QByteArray iniKey(const QString& key)
{
    QByteArray out;
    for (QChar qc : key) {
        const char16_t c = qc.unicode();
        if (c == '/')
            out += '\\';
        else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
            c == '-' || c == '.')
            out += char(c);
        else if (c <= 0xff)
            out += '%' + QByteArray::number(c, 16).toUpper().rightJustified(2, '0');
        else
            out += "%U" + QByteArray::number(c, 16).toUpper().rightJustified(4, '0');
    }
    return out;
}

QString keyFromIni(QByteArrayView text)
{
    const QString in = QString::fromUtf8(text.trimmed());
    QString out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '\\') {
            out += '/';
            continue;
        }
        if (in[i] == '%' && i + 1 < in.size()) {
            const int digits = in[i + 1] == 'U' ? 4 : 2;
            const qsizetype first = i + 1 + (digits == 4);
            bool ok = false;
            const ushort code = first + digits <= in.size() ? in.mid(first, digits).toUShort(&ok, 16) : 0;
            if (ok) {
                out += QChar(code);
                i = first + digits - 1;
                continue;
            }
        }
        out += in[i];
    }
    return out;
}

// A text value as the store's reader reads it back unchanged.
QByteArray iniValue(QString value)
{
    if (value.contains(QChar::Null))
        value = "@String(" + value + ")";
    else if (value.startsWith('@'))
        value.prepend('@');
    QByteArray out;
    QStringEncoder utf8(QStringEncoder::Utf8);  // keeps a surrogate pair whole
    bool quote = false, hexPending = false;
    for (QChar qc : value) {
        const char16_t c = qc.unicode();
        quote |= c == ';' || c == ',' || c == '=';
        if (hexPending && QByteArrayView("0123456789abcdefABCDEF").contains(char(c < 0x80 ? c : 0))) {
            out += "\\x" + QByteArray::number(c, 16);
            continue;
        }
        hexPending = false;
        static const char controls[] = "0\0\0\0\0\0\0abtnvfr";
        if (c < 14 && controls[c]) {
            out += '\\';
            out += controls[c];
            hexPending = c == 0;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c <= 0x1f) {
            out += "\\x" + QByteArray::number(c, 16);
            hexPending = true;
        } else {
            out += utf8(QStringView(&qc, 1));
        }
    }
    if (quote || out.startsWith(' ') || out.endsWith(' '))
        out = '"' + out + '"';
    return out;
}

// One line as the reader splits the file: a quoted value may run over line
// ends, a backslash takes the next character with it, ";" starts a comment.
struct IniLine {
    qsizetype start = 0, end = 0;
    bool isSection = false;
    QString name;  // the section's or the key's; empty for other lines
};

std::vector<IniLine> iniLines(const QByteArray& data)
{
    std::vector<IniLine> lines;
    const qsizetype n = data.size();
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    qsizetype pos = data.startsWith("\xef\xbb\xbf") ? 3 : 0;
    while (pos < n) {
        while (pos < n && space(data[pos]))
            ++pos;
        qsizetype start = pos, i = pos, equals = -1;
        bool quoted = false;
        while (i < n) {
            const char c = data[i++];
            if (c == '=' && !quoted && equals < 0) {
                equals = i - 1;
            } else if ((c == '\n' || c == '\r') && !quoted) {
                --i;
                break;
            } else if (c == '\\' && i < n) {
                const char next = data[i++];
                if (i < n && ((next == '\n' && data[i] == '\r') || (next == '\r' && data[i] == '\n')))
                    ++i;
            } else if (c == '"') {
                quoted = !quoted;
            } else if (c == ';' && i == start + 1) {
                while (i < n && data[i] != '\n' && data[i] != '\r')
                    ++i;
                while (i < n && space(data[i]))
                    ++i;
                start = i;
            } else if (c == ';' && !quoted) {
                --i;
                break;
            }
        }
        pos = i;
        if (start >= i)
            continue;
        IniLine line{start, i};
        const QByteArrayView text = QByteArrayView(data).sliced(start, i - start);
        if (text.startsWith('[')) {
            const qsizetype close = text.indexOf(']');
            const QByteArrayView inner = text.sliced(1, (close < 0 ? text.size() : close) - 1).trimmed();
            line.isSection = true;
            line.name = inner.compare("general", Qt::CaseInsensitive) == 0 ? QString() : keyFromIni(inner);
        } else if (equals >= 0) {
            line.name = keyFromIni(text.first(equals - start));
        }
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

QString GetSetting(
    const QString& app, const QString& section, const QString& key, const QString& defaultValue)
{
    QSettings store = openStore(app);
    store.beginGroup(section);
    const QVariant value = store.value(key);
    return value.isValid() ? value.toString() : defaultValue;
}

QString SettingsFile(const QString& app) { return openStore(app).fileName(); }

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

    struct Edit {
        qsizetype from, to;
        QByteArray text;
    };
    std::vector<Edit> edits;
    std::vector<bool> written(values.size(), false);
    QList<QString> sections;
    std::vector<qsizetype> sectionEnds;  // end of each section's first header
    QString section;
    for (const IniLine& line : iniLines(data)) {
        if (line.isSection) {
            section = line.name;
            if (!sections.contains(section)) {
                sections << section;
                sectionEnds.push_back(line.end);
            }
            continue;
        }
        for (qsizetype v = 0; v < values.size(); ++v) {
            if (!line.name.isEmpty() && values[v].section == section && values[v].key == line.name) {
                edits.push_back(
                    {line.start, line.end, iniKey(values[v].key) + '=' + iniValue(values[v].value)});
                written[v] = true;
            }
        }
    }
    QByteArray appended;
    for (qsizetype v = 0; v < values.size(); ++v) {
        if (written[v])
            continue;
        const QByteArray entry = iniKey(values[v].key) + '=' + iniValue(values[v].value);
        const qsizetype known = sections.indexOf(values[v].section);
        if (known >= 0) {
            edits.push_back({sectionEnds[known], sectionEnds[known], '\n' + entry});
            continue;
        }
        if (!data.isEmpty() || !appended.isEmpty())
            appended += '\n';
        appended += '[' + iniKey(values[v].section) + "]\n" + entry + '\n';
        // Later values of this new section go in the same block.
        for (qsizetype w = v + 1; w < values.size(); ++w) {
            if (!written[w] && values[w].section == values[v].section) {
                appended += iniKey(values[w].key) + '=' + iniValue(values[w].value) + '\n';
                written[w] = true;
            }
        }
    }
    std::stable_sort(
        edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.from < b.from; });
    QByteArray out;
    out.reserve(data.size() + appended.size() + 1024);
    qsizetype copied = 0;
    for (const Edit& e : edits) {
        out += QByteArrayView(data).sliced(copied, e.from - copied);
        out += e.text;
        copied = e.to;
    }
    out += QByteArrayView(data).sliced(copied);
    if (!appended.isEmpty() && !out.isEmpty() && !out.endsWith('\n'))
        out += '\n';
    out += appended;

    if (!QDir().mkpath(info.absolutePath()))
        return notWritten;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return notWritten;
    if (!existed)
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // The write only fills Qt's buffer; a full disk or quota shows when it
    // is flushed, and commit() (Qt 6.4) renames over the file even when
    // its own final flush failed, so the flush is checked here.
    if (file.write(out) != out.size() || !file.flush()) {
        file.cancelWriting();
        return notWritten;
    }
    if (!file.commit())
        return notWritten;
    return succeeded();
}

}  // namespace Runtime
