// What Kavri makes of the portal's answer: the picture it names, read and
// removed, or the failure, with the file left alone when it is not the
// portal's fresh copy for us.
#include "platform/portal_screenshot.h"

#include <QColor>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

class PortalAnswerTest : public ::testing::Test {
protected:
    QString path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

    static PortalAnswer doneWith(const QString& file)
    {
        return PortalAnswer{0, {{QStringLiteral("uri"), QUrl::fromLocalFile(file).toString()}}};
    }

    // A 3x2 picture whose pixels differ, as the portal would write it.
    static QImage picture()
    {
        QImage image(3, 2, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, qRgb(40 * x, 100 * y, 7));
        return image;
    }

    QString writePng(const char* name) const
    {
        const QString file = path(name);
        EXPECT_TRUE(picture().save(file, "PNG"));
        return file;
    }

    static void expectFailure(const Runtime::Result<QImage>& result, int number, const QString& says)
    {
        ASSERT_TRUE(result.failed());
        EXPECT_EQ(result.failure().number, number);
        EXPECT_TRUE(result.failure().message.contains(says)) << result.failure().message.toStdString();
    }

    QTemporaryDir dir_;
    const QDateTime asked_ = QDateTime::currentDateTime();
};

TEST_F(PortalAnswerTest, ReadsTheFreshPictureAndRemovesIt)
{
    const QString file = writePng("Screenshot.png");
    const auto result = readPortalAnswer(doneWith(file), asked_);
    ASSERT_TRUE(result.ok()) << result.failure().message.toStdString();
    EXPECT_EQ(result->format(), QImage::Format_RGB32);
    EXPECT_EQ(*result, picture());
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(PortalAnswerTest, AnAnswerWithoutAPictureSaysWhy)
{
    const struct {
        PortalAnswer answer;
        int number;
        const char* says;
    } cases[] = {
        {{1, {}}, 0, "画像を作れませんでした"},
        {{2, {}}, Runtime::errPermissionDenied, "画面の取り込みが許可されませんでした"},
        {{0, {}}, 0, "画像のファイルを知らせませんでした"},
        {{0, {{"uri", "https://example.org/Screenshot.png"}}}, 0, "画像のファイルを知らせませんでした"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        expectFailure(readPortalAnswer(c.answer, asked_), c.number, QString::fromUtf8(c.says));
    }
}

// Names someone else may have put where the service writes: none is read,
// and none is removed, the link's target least of all.
TEST_F(PortalAnswerTest, ReadsNothingButARegularFileOfOursMadeSinceTheRequest)
{
    const QString target = writePng("target.png");
    ASSERT_EQ(
        symlink(QFile::encodeName(target).constData(), QFile::encodeName(path("link.png")).constData()), 0);
    ASSERT_EQ(mkfifo(QFile::encodeName(path("pipe.png")).constData(), 0600), 0);
    const QString old = writePng("old.png");
    const timeval hourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimes(QFile::encodeName(old).constData(), hourAgo), 0);

    const struct {
        const char* name;
        int number;
        const char* says;
    } cases[] = {
        {"link.png", Runtime::errPathFileAccess, "通常のファイルではなく"},
        {"pipe.png", Runtime::errPathFileAccess, "通常のファイルではなく"},
        {"old.png", Runtime::errPathFileAccess, "古い画像か他のユーザーの画像"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(c.name);
        const auto result = readPortalAnswer(doneWith(file), asked_);
        expectFailure(result, c.number, QString::fromUtf8(c.says));
        if (result.failed()) {
            EXPECT_TRUE(result.failure().message.contains(file));
        }
        struct stat st { };
        EXPECT_EQ(lstat(QFile::encodeName(file).constData(), &st), 0) << "removed";
    }
    EXPECT_TRUE(QFile::exists(target));
}

TEST_F(PortalAnswerTest, AnotherUsersFileIsLeftAlone)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    const QString file = writePng("theirs.png");
    ASSERT_EQ(chown(QFile::encodeName(file).constData(), 65534, 65534), 0);
    expectFailure(readPortalAnswer(doneWith(file), asked_), Runtime::errPathFileAccess,
        QStringLiteral("古い画像か他のユーザーの画像 (%1)").arg(file));
    EXPECT_TRUE(QFile::exists(file));
}

TEST_F(PortalAnswerTest, AMissingOrUnreadablePictureNamesTheFile)
{
    const QString missing = path("missing.png");
    expectFailure(readPortalAnswer(doneWith(missing), asked_), Runtime::errFileNotFound,
        QStringLiteral("画像 %1 が見つかりません").arg(missing));

    // Ours and fresh, so read and removed, but no picture.
    const QString broken = path("broken.png");
    QFile out(broken);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("\x89PNG\r\n\x1a\n and then nothing a reader knows");
    out.close();
    expectFailure(readPortalAnswer(doneWith(broken), asked_), Runtime::errInvalidPicture,
        QStringLiteral("画像 %1 を読めませんでした (").arg(broken));
    EXPECT_FALSE(QFile::exists(broken));
}

}  // namespace
