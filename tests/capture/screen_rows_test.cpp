// The screen read that tells its rows as they come in, on a real X
// server: the picture is the one readScreen gives, told of before any row,
// its rows told in order up to the last; a read partly off the screen
// tells all rows at the end.
#include "platform/platform.h"
#include "tests/support/kavri_test.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

struct ArrivalLog final : Runtime::RowsArrival {
    QSize startedSize;
    std::vector<int> arrivals;
    bool arrivedBeforeStart = false;
    int stops = 0;
    void started(const QImage& picture) override { startedSize = picture.size(); }
    void arrived(int rows) override
    {
        arrivedBeforeStart |= startedSize.isEmpty();
        arrivals.push_back(rows);
    }
    void stopped() override { ++stops; }
};

}  // namespace

TEST(ScreenRows, RowsAreToldInOrderAndThePictureIsTheScreens)
{
    ScreenReader& screen = KavriTest::platformParts().screen;
    const QSize size = screen.screenSize();
    struct Case {
        const char* name;
        QRect area;
        bool inSteps;
    };
    const Case cases[] = {
        {"whole screen", QRect(QPoint(0, 0), size), size.width() * 4 * size.height() > (2 << 20)},
        {"odd rectangle", QRect(7, 3, size.width() / 3 + 1, size.height() / 2 + 1), false},
        {"partly off the screen", QRect(size.width() - 50, size.height() - 40, 100, 80), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArrivalLog log;
        const Runtime::Result<QImage> inRows = screen.readScreenInRows(c.area, log);
        ASSERT_TRUE(inRows);
        const Runtime::Result<QImage> whole = screen.readScreen(c.area);
        ASSERT_TRUE(whole);
        EXPECT_EQ(
            inRows->convertToFormat(QImage::Format_RGB32), whole->convertToFormat(QImage::Format_RGB32));
        EXPECT_EQ(log.startedSize, c.area.size());
        EXPECT_FALSE(log.arrivedBeforeStart);
        EXPECT_EQ(log.stops, 0);
        ASSERT_FALSE(log.arrivals.empty());
        EXPECT_EQ(log.arrivals.back(), c.area.height());
        EXPECT_TRUE(std::is_sorted(log.arrivals.begin(), log.arrivals.end()));
        if (c.inSteps) {
            EXPECT_GT(log.arrivals.size(), 1u);
        }
    }
}
