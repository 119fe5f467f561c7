#include "ini_file.h"

#include <QDataStream>
#include <QIODevice>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QVariant>

#include <algorithm>
#include <vector>

namespace Runtime::Ini {

namespace {

// Keys and section names: letters, digits and "_-." as they are, "/" as
// "\", anything else as %XX or %UXXXX.
QByteArray escapedKey(const QString& key)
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

QString unescapedKey(QByteArrayView text)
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

bool isHexDigit(char16_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isOctalDigit(char c) { return c >= '0' && c <= '7'; }
int digitValue(char d) { return d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10; }

// A text value spelt so that it reads back unchanged: "@" doubled at the
// start, a text holding NUL as @String(...), C escapes for controls, and
// quotes where a comma, ";", "=" or a blank at either end would change it.
QByteArray escapedValue(QString value)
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
        // A digit after a numeric escape would join it.
        if (hexPending && c < 0x80 && isHexDigit(c)) {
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

QByteArray entry(const QString& key, const QString& value)
{
    return escapedKey(key) + '=' + escapedValue(value);
}
QByteArray entry(const Setting& s) { return entry(s.key, s.value); }

// A value's bytes as text: quotes only guard what they hold, backslash
// escapes (C's, \x hex, octal, a continued line) are resolved, unquoted
// blanks at the ends go, and an unquoted comma makes a list.
struct Unescaped {
    QString text;
    bool isList = false;
};

Unescaped unescapedValue(QByteArrayView raw)
{
    Unescaped out;
    QString& text = out.text;
    const qsizetype n = raw.size();
    qsizetype i = 0, keep = 0;  // blanks before `keep` came from escapes or quotes
    bool inQuotes = false, quoted = false;
    // One decoder for the value: a sequence cut short at its end is dropped.
    QStringDecoder utf8(QStringDecoder::Utf8);
    auto skipBlanks = [&] {
        while (i < n && (raw[i] == ' ' || raw[i] == '\t'))
            ++i;
        keep = text.size();
    };
    // A numeric escape ends at the first byte that is not its digit.
    auto number = [&](int base, char16_t value, auto isDigit) {
        while (i < n && isDigit(raw[i]))
            value = char16_t(value * base + digitValue(raw[i++]));
        text += QChar(value);
        keep = text.size();
        return i < n;
    };
    skipBlanks();
    while (i < n) {
        const char c = raw[i];
        if (c == '\\') {
            if (++i == n)
                return out;  // a final backslash: the text as it stands
            const char e = raw[i++];
            static const QByteArrayView simple("a\ab\bf\fn\nr\rt\tv\v\"\"?"
                                               "?''\\\\");
            const qsizetype at = simple.indexOf(e);
            if (at >= 0 && at % 2 == 0) {
                text += QChar(simple[at + 1]);
            } else if (e == 'x' && i < n && isHexDigit(raw[i])) {
                if (!number(16, 0, [](char d) { return isHexDigit(d); }))
                    return out;
            } else if (e == 'x' && i == n) {
                return out;
            } else if (isOctalDigit(e)) {
                if (!number(8, char16_t(e - '0'), isOctalDigit))
                    return out;
            } else if ((e == '\n' || e == '\r') && i < n && (raw[i] == '\n' || raw[i] == '\r') &&
                raw[i] != e) {
                ++i;
            }
            keep = text.size();
        } else if (c == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes)
                skipBlanks();
        } else if (c == ',' && !inQuotes) {
            out.isList = true;
            text.clear();
            quoted = false;
            ++i;
            skipBlanks();
        } else {
            qsizetype j = i + 1;
            while (j < n && raw[j] != '\\' && raw[j] != '"' && raw[j] != ',')
                ++j;
            text += utf8(raw.sliced(i, j - i));
            i = j;
        }
    }
    while (!quoted && text.size() > keep && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return out;
}

// The text of a value as QSettings types it: "@" marks a value of another
// type, "@@" a text that starts with "@".
std::optional<QString> textOf(const QString& s)
{
    if (!s.startsWith('@'))
        return s;
    if (s.endsWith(')')) {
        if (s.startsWith("@ByteArray("))
            return QString::fromUtf8(QStringView(s).sliced(11).chopped(1).toLatin1());
        if (s.startsWith("@String("))
            return s.sliced(8).chopped(1);
        if (s.startsWith("@Variant(") || s.startsWith("@DateTime(")) {
            const bool dateTime = s[1] == 'D';
            QByteArray bytes = QStringView(s).sliced(dateTime ? 10 : 9).toLatin1();
            QDataStream stream(&bytes, QIODevice::ReadOnly);
            stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            QVariant value;
            stream >> value;
            return value.isValid() ? std::optional(value.toString()) : std::nullopt;
        }
        // A rectangle, size or point, its figures apart by blanks, has no text.
        for (const auto& [name, figures] : {std::pair{"@Rect(", 4}, {"@Size(", 2}, {"@Point(", 2}}) {
            const QString type = QString::fromLatin1(name);
            if (s.startsWith(type) && s.count(' ') + 1 == figures)
                return QString();
        }
        if (s == "@Invalid()")
            return std::nullopt;
    }
    if (s.startsWith("@@"))
        return s.sliced(1);
    return s;
}

QString fullKey(const QString& section, const QString& key)
{
    return section.isEmpty() ? key : section + '/' + key;
}

// One line as QSettings splits the file: a quoted value may run over line
// ends, a backslash takes the next character with it, ";" starts a comment.
struct Line {
    qsizetype start = 0, end = 0;  // the comment after a value left out
    qsizetype equals = -1;
    bool isSection = false;
    QString name;  // a header's section, or a key's whole name (section/key); empty for other lines
    qsizetype keyFrom = 0;  // where the key as the line spells it starts in `name`
};

std::vector<Line> linesOf(const QByteArray& data)
{
    std::vector<Line> lines;
    const qsizetype n = data.size();
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    qsizetype pos = data.startsWith("\xef\xbb\xbf") ? 3 : 0;
    QString section;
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
        Line line{start, i, equals};
        const QByteArrayView text = QByteArrayView(data).sliced(start, i - start);
        if (text.startsWith('[')) {
            const qsizetype close = text.indexOf(']');
            const QByteArrayView inner = text.sliced(1, (close < 0 ? text.size() : close) - 1).trimmed();
            section = inner.compare("general", Qt::CaseInsensitive) == 0 ? QString() : unescapedKey(inner);
            line.isSection = true;
            line.name = section;
        } else if (equals >= 0) {
            const QString key = unescapedKey(text.first(equals - start));
            if (!key.isEmpty()) {
                line.name = fullKey(section, key);
                line.keyFrom = line.name.size() - key.size();
            }
        }
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

std::optional<QString> value(const QByteArray& file, const QString& section, const QString& key)
{
    const QString name = fullKey(section, key);
    std::optional<QString> found;
    for (const Line& line : linesOf(file)) {
        if (line.isSection || line.name != name)
            continue;
        const Unescaped raw =
            unescapedValue(QByteArrayView(file).sliced(line.equals + 1, line.end - line.equals - 1));
        found = raw.isList ? QString() : textOf(raw.text);
    }
    return found;
}

QByteArray withValues(const QByteArray& data, const QList<Setting>& values)
{
    struct Edit {
        qsizetype from, to;
        QByteArray text;
    };
    std::vector<Edit> edits;
    std::vector<bool> written(values.size(), false);
    QList<QString> sections;
    std::vector<qsizetype> sectionEnds;  // the end of each section's first header
    for (const Line& line : linesOf(data)) {
        if (line.isSection) {
            if (!sections.contains(line.name)) {
                sections << line.name;
                sectionEnds.push_back(line.end);
            }
            continue;
        }
        for (qsizetype v = 0; v < values.size(); ++v) {
            if (!line.name.isEmpty() && line.name == fullKey(values[v].section, values[v].key)) {
                // Spelt from the line's section: under [General] a key may hold its section.
                edits.push_back(
                    {line.start, line.end, entry(line.name.sliced(line.keyFrom), values[v].value)});
                written[v] = true;
            }
        }
    }
    QByteArray appended;
    for (qsizetype v = 0; v < values.size(); ++v) {
        if (written[v])
            continue;
        const qsizetype known = sections.indexOf(values[v].section);
        if (known >= 0) {
            edits.push_back({sectionEnds[known], sectionEnds[known], '\n' + entry(values[v])});
            continue;
        }
        if (!data.isEmpty() || !appended.isEmpty())
            appended += '\n';
        appended += '[' + escapedKey(values[v].section) + "]\n" + entry(values[v]) + '\n';
        // Later values of this new section go in the same block.
        for (qsizetype w = v + 1; w < values.size(); ++w) {
            if (!written[w] && values[w].section == values[v].section) {
                appended += entry(values[w]) + '\n';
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
    return out;
}

}  // namespace Runtime::Ini
