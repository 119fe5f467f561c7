// File names keep their bytes through a QString, UTF-8 or not.
#include "runtime/file_names.h"

#include <QFile>
#include <gtest/gtest.h>

TEST(FileNames, EveryByteComesBackAndOnlyUtf8IsLeftToQt)
{
    const struct {
        QByteArray bytes;
        bool utf8;
    } cases[] = {
        {"plain.png", true},
        {"写真/日本.jpg", true},
        {"\xF0\x9F\x98\x80.bmp", true},  // outside the BMP: a surrogate pair
        {"a\xFF\xFE"
         "b.png",
            false},
        {"\xC3", false},  // cut short
        {"\xC0\xAF", false},  // an overlong "/"
        {"\xED\xB3\xBF", false},  // U+DCFF written out: no valid UTF-8
        {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
        {"\xE6\x97", false},
        {"x\x80y\xBF", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        const QString name = Runtime::fileNameFrom(c.bytes);
        EXPECT_EQ(Runtime::fileNameBytes(name), c.bytes);
        EXPECT_EQ(Runtime::qtReaches(name), c.utf8);
        if (c.utf8) {
            EXPECT_EQ(name, QFile::decodeName(c.bytes));
        }
    }
    // Two names that differ only in bytes that are not UTF-8 stay two.
    EXPECT_NE(Runtime::fileNameFrom("a\xFF.png"), Runtime::fileNameFrom("a\xFE.png"));
}
