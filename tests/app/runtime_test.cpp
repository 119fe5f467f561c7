// The form runtime's own services.
#include "app/runtime.h"
#include "tests/support/kavri_test.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <malloc.h>

TEST(Runtime, SavingAnEmptyPictureWritesOneBlackPixel)
{
    // Fresh memory comes filled with a pattern, so a pixel left unset shows.
    mallopt(M_PERTURB, 0x5a);
    QTemporaryDir dir;
    const QString path = dir.filePath("empty.bmp");
    Runtime::SavePicture(QImage(), path);
    mallopt(M_PERTURB, 0);
    const QImage saved(path);
    ASSERT_EQ(saved.size(), QSize(1, 1));
    EXPECT_EQ(saved.pixel(0, 0), qRgb(0, 0, 0));
}
