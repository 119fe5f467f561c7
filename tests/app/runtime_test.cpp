// The form runtime's own services.
#include "tests/support/kavri_test.h"

#include <QElapsedTimer>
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

TEST(Runtime, DelayTimerNeverFiresBeforeItsInterval)
{
    // Started at several points within a second, since a timer that rounds
    // its deadline to a nearby round figure fires early from some of them.
    Runtime::DelayTimer timer;
    timer.setInterval(500);
    for (int start = 0; start < 8; ++start) {
        KavriTest::pump(start * 37 % 100 + 30);
        QElapsedTimer clock;
        qint64 firedAfter = -1;
        timer.onTimer = [&] {
            firedAfter = clock.elapsed();
            timer.setEnabled(false);
        };
        clock.start();
        timer.setEnabled(true);
        ASSERT_TRUE(KavriTest::waitFor([&] { return firedAfter >= 0; }, 2000));
        EXPECT_GE(firedAfter, 500) << start;
    }
}
