// The picture KWin writes into its pipe: rows at the stride it tells, and
// nothing at all when the answer and the data do not agree.
#include "platform/kwin_screenshot.h"

#include <gtest/gtest.h>

namespace {

// A 2x2 ARGB32 picture whose rows are `stride` bytes apart.
QByteArray rows(int stride)
{
    const QRgb pixels[2][2] = {{qRgb(255, 0, 0), qRgb(0, 255, 0)}, {qRgb(0, 0, 255), qRgb(9, 99, 199)}};
    QByteArray data(2 * stride, '\x55');
    for (int y = 0; y < 2; ++y)
        memcpy(data.data() + y * stride, pixels[y], sizeof pixels[y]);
    return data;
}

QVariantMap told(int stride, int format = QImage::Format_ARGB32, const char* type = "raw")
{
    return {{"type", type}, {"width", 2}, {"height", 2}, {"stride", stride}, {"format", format}};
}

TEST(KWinRawPicture, ReadsRowsAtTheToldStride)
{
    for (const int stride : {8, 12}) {
        SCOPED_TRACE(stride);
        const QImage picture = kwinRawPicture(rows(stride), told(stride));
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(picture.format(), QImage::Format_RGB32);
        EXPECT_EQ(picture.pixel(1, 0), qRgb(0, 255, 0));
        EXPECT_EQ(picture.pixel(0, 1), qRgb(0, 0, 255));
        EXPECT_EQ(picture.pixel(1, 1), qRgb(9, 99, 199));
    }
}

TEST(KWinRawPicture, NothingWhenAnswerAndDataDisagree)
{
    QVariantMap noWidth = told(8);
    noWidth["width"] = 0;
    const struct {
        const char* what;
        QByteArray data;
        QVariantMap told;
    } cases[] = {
        {"a byte short", rows(8).chopped(1), told(8)},
        {"no data", QByteArray(), told(8)},
        {"not raw", rows(8), told(8, QImage::Format_ARGB32, "png")},
        {"no format", rows(8), told(8, QImage::Format_Invalid)},
        {"a format Qt does not have", rows(8), told(8, QImage::NImageFormats)},
        {"no stride", rows(8), told(0)},
        {"a stride shorter than a row", rows(8), told(4)},
        {"no width", rows(8), noWidth},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(kwinRawPicture(c.data, c.told).isNull());
    }
}

}  // namespace
