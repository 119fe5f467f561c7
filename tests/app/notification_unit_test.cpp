// What --notify says of each outcome, and the notice as its sender reads it.
#include "app/notification.h"

#include <gtest/gtest.h>

using CommandLine::Outcome;

TEST(Notice, SaysWhereThePictureWentWithASmallThumbnail)
{
    QImage wide(1920, 1080, QImage::Format_RGB32);
    wide.fill(Qt::darkCyan);
    QImage small(40, 30, QImage::Format_RGB32);
    small.fill(Qt::red);
    const struct {
        Outcome outcome;
        Notification::Notice notice;
        QSize thumbnail;
    } cases[] = {
        {{0, {}, false, wide, "/home/u/Pictures/a.png", false, false},
            {"a.png に保存しました", "1920 x 1080 ピクセル\n/home/u/Pictures", "/home/u/Pictures/a.png", {}},
            {128, 72}},
        {{0, {}, false, small, "/tmp/b.jpg", false, true},
            {"b.jpg に保存しました", "40 x 30 ピクセル\n/tmp\nクリップボードにも転送しました", "/tmp/b.jpg",
                {}},
            {40, 30}},
        {{0, {}, false, small, {}, false, true}, {"クリップボードに転送しました", "40 x 30 ピクセル", {}, {}},
            {40, 30}},
        {{0, {}, false, small, {}, true, false}, {"標準出力に書き出しました", "40 x 30 ピクセル", {}, {}},
            {40, 30}},
        // A failure has no file to open and no picture.
        {{1, "the clipboard did not take the picture", false, {}, {}, false, true},
            {"画面をキャプチャできませんでした", "the clipboard did not take the picture", {}, {}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notice.summary.toStdString());
        const Notification::Notice n = Notification::noticeFor(c.outcome);
        EXPECT_EQ(n.summary, c.notice.summary);
        EXPECT_EQ(n.body, c.notice.body);
        EXPECT_EQ(n.file, c.notice.file);
        EXPECT_EQ(n.thumbnail.size(), c.thumbnail.isValid() ? c.thumbnail : QSize(0, 0));
        // Whole through the pipe to the sender.
        const std::optional<Notification::Notice> read =
            Notification::deserialized(Notification::serialized(n));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->summary, n.summary);
        EXPECT_EQ(read->body, n.body);
        EXPECT_EQ(read->file, n.file);
        EXPECT_EQ(read->thumbnail.convertToFormat(QImage::Format_RGB32),
            n.thumbnail.convertToFormat(QImage::Format_RGB32));
    }
    EXPECT_FALSE(Notification::deserialized("not a notice"));
}
