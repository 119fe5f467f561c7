// The last rectangle chosen, kept in the state folder for a later run.
#include "runtime/last_region.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class LastRegion : public ::testing::Test {
protected:
    void SetUp() override { qputenv("XDG_STATE_HOME", QFile::encodeName(state_.path())); }
    void TearDown() override { qunsetenv("XDG_STATE_HOME"); }
    void writeFile(const QByteArray& text)
    {
        QDir().mkpath(state_.path() + "/kavri");
        QFile f(Runtime::lastRegionFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QTemporaryDir state_;
};

}  // namespace

TEST_F(LastRegion, IsKeptInTheStateFolderAndReadBack)
{
    EXPECT_EQ(Runtime::lastRegionFile(), state_.path() + "/kavri/last-region");
    EXPECT_FALSE(Runtime::lastRegion()) << "none before one is chosen";
    ASSERT_TRUE(Runtime::rememberLastRegion(QRect(-1280, 5, 33, 17)));
    EXPECT_EQ(Runtime::lastRegion(), QRect(-1280, 5, 33, 17));
    // An empty rectangle (a click) leaves the one before.
    ASSERT_TRUE(Runtime::rememberLastRegion(QRect(10, 10, 0, 0)));
    EXPECT_EQ(Runtime::lastRegion(), QRect(-1280, 5, 33, 17));
}

TEST_F(LastRegion, AFileThatHoldsNoRectangleIsNone)
{
    for (const QByteArray& text : {QByteArray(""), QByteArray("1,2,3"), QByteArray("1,2,0,4\n"),
             QByteArray("a,b,c,d\n"), QByteArray("1,2,3,4\n5,6,7,8\n"), QByteArray("1,2,99999999999,4\n")}) {
        SCOPED_TRACE(text.toStdString());
        writeFile(text);
        EXPECT_FALSE(Runtime::lastRegion());
    }
}

TEST_F(LastRegion, WithoutAStateHomeItGoesUnderTheHomeFolder)
{
    qunsetenv("XDG_STATE_HOME");
    EXPECT_EQ(Runtime::lastRegionFile(), QDir::homePath() + "/.local/state/kavri/last-region");
    qputenv("XDG_STATE_HOME", "relative/not/taken");
    EXPECT_EQ(Runtime::lastRegionFile(), QDir::homePath() + "/.local/state/kavri/last-region");
}
