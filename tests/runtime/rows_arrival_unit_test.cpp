// Work begun on a picture while it is read is used only for those very
// pixels: a copy handed on shares them, one drawn on or made afresh with
// the same colours does not.
#include "runtime/rows_arrival.h"

#include <gtest/gtest.h>

TEST(RowsArrival, SamePixelsOnlyWhileNothingIsDrawnOnThem)
{
    QImage read(200, 150, QImage::Format_RGB32);
    read.fill(qRgb(10, 20, 30));
    QImage handedOn = read;
    EXPECT_TRUE(Runtime::samePixels(read, handedOn));
    EXPECT_FALSE(Runtime::samePixels(read, read.copy())) << "the same colours elsewhere";
    EXPECT_FALSE(Runtime::samePixels(read, read.convertToFormat(QImage::Format_ARGB32))) << "another format";
    handedOn.setPixel(3, 3, qRgb(1, 2, 3));
    EXPECT_FALSE(Runtime::samePixels(read, handedOn)) << "drawn on";
    EXPECT_TRUE(Runtime::samePixels(read, read));
}
