// The BMP the converter reads: every byte where it belongs, whatever the
// picture's size and however many bands and helper threads it takes.
#include "runtime/bmp_writer.h"

#include <QFile>
#include <QTemporaryFile>

#include <gtest/gtest.h>

namespace {

uint32_t u32At(const QByteArray& bytes, int at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | uchar(bytes[at + i]);
    return value;
}

// Each pixel different from its neighbours, so that a row or band out of
// place shows.
QImage numberedPicture(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, qRgb(x & 0xff, y & 0xff, (x * 7 + y * 13) & 0xff));
    return picture;
}

QByteArray expectedRows(const QImage& picture)
{
    QByteArray rows;
    for (int y = picture.height() - 1; y >= 0; --y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb p = picture.pixel(x, y);
            rows.append(char(qBlue(p))).append(char(qGreen(p))).append(char(qRed(p)));
        }
        while (rows.size() % 4)
            rows.append('\0');
    }
    return rows;
}

TEST(BmpWriter, WritesHeadersAndBottomUpRowsWithZeroFiller)
{
    // One pixel; widths whose rows need 1, 2 and 3 filler bytes; and
    // pictures of many bands, more than the ring of buffers holds.
    const QSize sizes[] = {{1, 1}, {3, 5}, {2, 700}, {1001, 3}, {1001, 2100}, {3840, 2160}};
    for (const QSize size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        QImage picture = numberedPicture(size.width(), size.height());
        // As a picture read on a screen of 192 dots an inch says.
        picture.setDotsPerMeterX(7559);
        picture.setDotsPerMeterY(7559);
        QTemporaryFile file;
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(Runtime::WriteBmp(file, picture));
        file.seek(0);
        const QByteArray bytes = file.readAll();
        const QByteArray rows = expectedRows(picture);
        ASSERT_EQ(bytes.size(), 54 + rows.size());
        EXPECT_EQ(bytes.left(2), "BM");
        EXPECT_EQ(u32At(bytes, 2), uint32_t(bytes.size()));
        EXPECT_EQ(u32At(bytes, 10), 54u);
        EXPECT_EQ(u32At(bytes, 14), 40u);
        EXPECT_EQ(u32At(bytes, 18), uint32_t(size.width()));
        EXPECT_EQ(u32At(bytes, 22), uint32_t(size.height()));
        EXPECT_EQ(u32At(bytes, 26), 1u | 24u << 16);  // one plane, 24 bits
        EXPECT_EQ(u32At(bytes, 34), uint32_t(rows.size()));
        // 96 dots an inch, whatever the picture's own resolution says.
        EXPECT_EQ(u32At(bytes, 38), 3780u);
        EXPECT_EQ(u32At(bytes, 42), 3780u);
        EXPECT_TRUE(bytes.mid(54) == rows);
    }
}

TEST(BmpWriter, RowsStoredAsTheyArriveMakeTheSameFile)
{
    for (const QSize size : {QSize(1, 1), QSize(3, 5), QSize(1001, 300), QSize(3840, 40)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        const QImage picture = numberedPicture(size.width(), size.height());
        QTemporaryFile whole, grown;
        ASSERT_TRUE(whole.open() && grown.open());
        ASSERT_TRUE(Runtime::WriteBmp(whole, picture));
        ASSERT_TRUE(Runtime::StartBmp(grown.handle(), picture));
        QByteArray scratch;
        for (int from = 0; from < size.height(); from += 7)
            ASSERT_TRUE(Runtime::StoreBmpRows(
                grown.handle(), picture, from, std::min(from + 7, size.height()), scratch));
        whole.seek(0);
        grown.seek(0);
        EXPECT_TRUE(grown.readAll() == whole.readAll());
    }
}

TEST(BmpWriter, AFailedWriteEndsTheWritingAtOnce)
{
    // /dev/full refuses every write: the helper threads converting ahead
    // must stop rather than wait for a writer that has given up.
    QFile full("/dev/full");
    ASSERT_TRUE(full.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    EXPECT_FALSE(Runtime::WriteBmp(full, numberedPicture(2000, 2000)));
}

}  // namespace
