#include "file_names.h"

namespace Runtime {

namespace {

constexpr char16_t kEscapeBase = 0xDC00;

// The length of the valid UTF-8 sequence at data[i], or 0.
int validSequence(QByteArrayView data, qsizetype i)
{
    const auto byte = [&](qsizetype at) { return at < data.size() ? uchar(data[at]) : 0; };
    const uchar lead = byte(i);
    const auto follows = [&](qsizetype at, uchar low = 0x80, uchar high = 0xBF) {
        const uchar b = byte(at);
        return b >= low && b <= high;
    };
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return follows(i + 1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // No overlong forms, no surrogates.
        const uchar low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
        return follows(i + 1, low, high) && follows(i + 2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const uchar low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
        return follows(i + 1, low, high) && follows(i + 2) && follows(i + 3) ? 4 : 0;
    }
    return 0;
}

bool isEscape(char16_t c) { return c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF; }

}  // namespace

QString fileNameFrom(QByteArrayView bytes)
{
    QString name;
    name.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        const int length = validSequence(bytes, i);
        if (length == 0) {
            name += QChar(char16_t(kEscapeBase + uchar(bytes[i])));
            ++i;
            continue;
        }
        name += QString::fromUtf8(bytes.sliced(i, length));
        i += length;
    }
    return name;
}

QByteArray fileNameBytes(QStringView name)
{
    QByteArray bytes;
    bytes.reserve(name.size());
    qsizetype from = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        // A low surrogate after a high one is half of a pair, not an escape.
        if (!isEscape(c) || (i > 0 && name[i - 1].isHighSurrogate()))
            continue;
        bytes += name.sliced(from, i - from).toUtf8();
        bytes += char(c - kEscapeBase);
        from = i + 1;
    }
    bytes += name.sliced(from).toUtf8();
    return bytes;
}

bool qtReaches(QStringView name)
{
    for (qsizetype i = 0; i < name.size(); ++i)
        if (isEscape(name[i].unicode()) && !(i > 0 && name[i - 1].isHighSurrogate()))
            return false;
    return true;
}

}  // namespace Runtime
