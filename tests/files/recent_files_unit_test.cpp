// The recent-files list on its own: what is kept, in which order, under
// which indexes.
#include "files/recent_files.h"

#include <gtest/gtest.h>

namespace {
RecentFileList listOf(const QStringList& added)
{
    RecentFileList list;
    for (const QString& path : added)
        list.add(path);
    return list;
}
}  // namespace

TEST(RecentFileList, StartsEmptyWithTheSeparatorHidden)
{
    const RecentFileList list;
    EXPECT_FALSE(list.separatorShown());
    EXPECT_EQ(list.MruFirst, 0);
    EXPECT_EQ(list.MruLast, 0);
    EXPECT_TRUE(list.paths().isEmpty());
}

TEST(RecentFileList, KeepsFourAndTheIndexesTheyWereAddedUnder)
{
    struct Case {
        QStringList added;
        QStringList kept;
        int16_t first, last;
    };
    const Case cases[] = {
        {{"A"}, {"A"}, 1, 1},
        {{"A", "B", "C", "D"}, {"A", "B", "C", "D"}, 1, 4},
        {{"A", "B", "C", "D", "E"}, {"B", "C", "D", "E"}, 2, 5},
        {{"A", "B", "C", "D", "E", "A"}, {"C", "D", "E", "A"}, 3, 6},
        // Listed paths do not move, and no index is spent on them.
        {{"A", "B", "C", "D", "E", "A", "C"}, {"C", "D", "E", "A"}, 3, 6},
        {{"A", "A", "A"}, {"A"}, 1, 1},
        // Paths are compared exactly: case makes a new entry.
        {{"/p/a.bmp", "/p/A.bmp"}, {"/p/a.bmp", "/p/A.bmp"}, 1, 2},
    };
    for (const Case& c : cases) {
        const RecentFileList list = listOf(c.added);
        const std::string what = c.added.join(",").toStdString();
        EXPECT_EQ(list.paths(), c.kept) << what;
        EXPECT_EQ(list.MruFirst, c.first) << what;
        EXPECT_EQ(list.MruLast, c.last) << what;
        EXPECT_TRUE(list.separatorShown()) << what;
        for (int16_t i = list.MruFirst; i <= list.MruLast; ++i)
            EXPECT_EQ(list.path(i), c.kept[i - list.MruFirst]) << what;
        EXPECT_TRUE(list.path(list.MruFirst - 1).isEmpty()) << what;
    }
}

TEST(RecentFileList, AddSaysWhetherTheListChanged)
{
    RecentFileList list;
    EXPECT_TRUE(list.add("A"));
    EXPECT_FALSE(list.add("A"));
    EXPECT_TRUE(list.add("B"));
}
