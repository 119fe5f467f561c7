// The settings file's format. Users' files were written by QSettings in
// earlier versions and are read by Kavri alone now, so QSettings is the
// reference here: whatever it reads from a file, the file's own reader
// must read the same.
#include "runtime/ini_file.h"

#include <QDateTime>
#include <QFile>
#include <QRect>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// What QSettings reads under the key: its text, or none where it has no value.
std::optional<QString> readByQSettings(const QString& path, const QString& key)
{
    const QVariant value = QSettings(path, QSettings::IniFormat).value(key);
    return value.isValid() ? std::optional(value.toString()) : std::nullopt;
}

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Every key of the file as both readers read it, and a few it lacks.
void expectReadAsQSettingsReadsIt(const QByteArray& bytes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("f.ini");
    write(path, bytes);
    QStringList keys = QSettings(path, QSettings::IniFormat).allKeys();
    keys << "Startup/Missing"
         << "Missing/Top"
         << "startup/top";
    for (const QString& key : keys) {
        const qsizetype slash = key.lastIndexOf('/');
        const std::optional<QString> ours =
            Runtime::Ini::value(bytes, key.first(std::max<qsizetype>(slash, 0)), key.sliced(slash + 1));
        EXPECT_EQ(ours, readByQSettings(path, key)) << key.toStdString();
    }
}

}  // namespace

TEST(IniFile, HandWrittenSpellingsReadAsQSettingsReadsThem)
{
    expectReadAsQSettingsReadsIt("\xef\xbb\xbf; a comment\n"
                                 "[Startup]\n"
                                 "Plain=/home/u/a.bmp\n"
                                 "  Spaced Key   =   both ends blank   \n"
                                 "Quoted=\"  kept blanks  \"\n"
                                 "HalfQuoted=\"a\" b \"c\"\n"
                                 "Escapes=\\a\\b\\f\\n\\r\\t\\v\\\"\\?\\'\\\\ \\q end\n"
                                 "EscapedBlank=tab at the end\\t\n"
                                 "Hex=\\x41\\x3042z\\x\n"
                                 "Octal=\\101\\0\\7778\n"
                                 "HexAtEnd=\\x41\n"
                                 "BackslashAtEnd=x  \\\n"
                                 "Continued=one \\\n  two\n"
                                 "Multi=\"first\nsecond\"\n"
                                 "Comment=value ; and a comment\n"
                                 "Commented=\"a ; b\"\n"
                                 "List=a, b\n"
                                 "TrailingComma=a,\n"
                                 "QuotedList=\"a\", \"b\"\n"
                                 "Empty=\n"
                                 "Utf8=日本語/ﾋﾞｯﾄﾏｯﾌﾟ\n"
                                 "BadUtf8=\xff\xfe\xc3\n"
                                 "MRU%20%201=/pics/1.bmp\n"
                                 "%U65E5=day\n"
                                 "At=@@home\n"
                                 "AtAlone=@foo\n"
                                 "Str=@String(a\\0b)\n"
                                 "Bytes=@ByteArray(caf\xc3\xa9)\n"
                                 "Rect=@Rect(1 2 3 4)\n"
                                 "BadRect=@Rect(1 2)\n"
                                 "Size=@Size(5 6)\n"
                                 "Point=@Point(7 8)\n"
                                 "Nothing=@Invalid()\n"
                                 "Dup=first\n"
                                 "top=lower case is another key\n"
                                 "no equals sign here\n"
                                 "=no key\n"
                                 "[Other program]\n"
                                 "Top=7\n"
                                 "[Startup]\n"
                                 "Dup=second\n"
                                 "[General]\n"
                                 "Root=at the top\n"
                                 "Startup\\Nested=through a slash\n"
                                 "[Broken\n"
                                 "Key=in an unclosed section\n");
}

TEST(IniFile, WhatQSettingsWroteReadsAsQSettingsReadsIt)
{
    // Earlier versions stored text; other programs or hand edits may have
    // stored other types through QSettings.
    QTemporaryDir dir;
    const QString path = dir.filePath("f.ini");
    {
        QSettings s(path, QSettings::IniFormat);
        const QString texts[] = {"", " ", "a,b", "a;b", "k=v", "\"q\"", "C:\\dir\\", "@at", "@@", "tab\there",
            "new\nline", QString("\x01") + "1", QString(QChar::Null) + "7", "\U0001F600", "%20", "[x]",
            "日本"};
        int n = 0;
        for (const QString& text : texts)
            s.setValue(QString("Startup/Text%1").arg(n++), text);
        s.setValue("Startup/Int", 42);
        s.setValue("Startup/Double", 1.5);
        s.setValue("Startup/Bool", true);
        s.setValue("Startup/Bytes", QByteArray("raw\x01\xff", 5));
        s.setValue("Startup/List", QStringList{"x", "y"});
        s.setValue("Startup/OneItem", QStringList{"x"});
        s.setValue("Startup/Rect", QRect(1, 2, 3, 4));
        s.setValue("Startup/Date", QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC));
        s.setValue("Startup/Variant", QVariant::fromValue(QList<int>{1, 2}));
        s.setValue("Startup/Invalid", QVariant());
        s.setValue("Other program/Top", "7");
    }
    const QByteArray bytes = bytesOf(path);
    ASSERT_TRUE(bytes.contains("@Variant(")) << bytes.toStdString();
    ASSERT_TRUE(bytes.contains("@DateTime(")) << bytes.toStdString();
    expectReadAsQSettingsReadsIt(bytes);
}

TEST(IniFile, WhatItWritesQSettingsReadsBackAsWritten)
{
    const QString values[] = {"", " lead", "trail ", "a,b", "a;b", "k=v", "\"q\"", "back\\slash", "C:\\dir\\",
        "@at", "@@", "@String(x)", "tab\there", "new\nline", QString("\x01") + "1",
        QString(QChar::Null) + "7", "\U0001F600", "%20", "[x]", "; not a comment", "ﾋﾞｯﾄﾏｯﾌﾟ"};
    for (const QString& value : values) {
        SCOPED_TRACE(value.toStdString());
        // A path of its own each time: QSettings keeps what it read of a file.
        QTemporaryDir dir;
        const QString path = dir.filePath("f.ini");
        const QByteArray bytes = Runtime::Ini::withValues("", {{"Startup", "MRU  1", value}});
        write(path, bytes);
        EXPECT_EQ(readByQSettings(path, "Startup/MRU  1"), value);
        EXPECT_EQ(Runtime::Ini::value(bytes, "Startup", "MRU  1"), value);
        // The same bytes QSettings itself writes for the text.
        QFile::remove(path);
        QSettings(path, QSettings::IniFormat).setValue("Startup/MRU  1", value);
        EXPECT_EQ(bytesOf(path), bytes);
    }
}

TEST(IniFile, AWriteChangesOnlyTheLinesOfItsKeys)
{
    struct Case {
        const char* name;
        QByteArray before;
        QList<Runtime::Setting> values;
        QByteArray after;
    };
    const Case cases[] = {
        {"the same value: the same bytes",
            "[Capture]\nDelayTime=2000\nEditerName=\"gimp, new\"\n\n[Startup]\nMRU%20%201=/a.bmp\n",
            {{"Capture", "EditerName", "gimp, new"}, {"Startup", "MRU  1", "/a.bmp"}},
            "[Capture]\nDelayTime=2000\nEditerName=\"gimp, new\"\n\n[Startup]\nMRU%20%201=/a.bmp\n"},
        {"a line end of Windows' kept, a key under [General] by its path",
            "[General]\r\nStartup\\Top=1\r\nOther=2\r\n", {{"Startup", "Top", "5"}},
            "[General]\r\nStartup\\Top=5\r\nOther=2\r\n"},
        {"every line of a key, the last one read", "[Startup]\nTop=1\n[Startup]\nTop=2\n",
            {{"Startup", "Top", "3"}}, "[Startup]\nTop=3\n[Startup]\nTop=3\n"},
        {"a key in a file without a line end at its end", "[Startup]\nTop=1",
            {{"Startup", "Left", "2"}, {"Capture", "DelayTime", "3"}},
            "[Startup]\nLeft=2\nTop=1\n\n[Capture]\nDelayTime=3\n"},
        {"a continued value replaced whole", "[Startup]\nInitDir=/a\\\n/b\nTop=1\n",
            {{"Startup", "InitDir", "/c"}}, "[Startup]\nInitDir=/c\nTop=1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray after = Runtime::Ini::withValues(c.before, c.values);
        EXPECT_EQ(after.toStdString(), c.after.toStdString());
        for (const Runtime::Setting& s : c.values)
            EXPECT_EQ(Runtime::Ini::value(after, s.section, s.key), s.value);
    }
}
