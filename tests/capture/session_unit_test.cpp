// The capture session's flow against a screen reader of our own making:
// what it reads, when, what the picture and its notes become. No display:
// the delay timer runs on a plain event loop.
#include "capture/session.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using Capture::Request;
using Capture::Result;
using Capture::Target;
using PointerDrawn = ScreenReader::PointerDrawn;

// A screen of distinct pixels, read as asked, with a compositor that draws
// its own pointer (a red square) the way `drawn` says.
class FakeScreen final : public ScreenReader {
public:
    QImage shown = pattern(320, 240);
    PointerDrawn drawn = PointerDrawn::Never;
    QPoint pointer;
    std::optional<Runtime::Failure> failure;
    std::optional<QRect> activeWindow;
    Runtime::Result<std::optional<WindowPicture>> windowPicture = std::optional<WindowPicture>();
    std::vector<bool> pointerAsked;
    int reads = 0;

    static QImage pattern(int width, int height)
    {
        QImage image(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y, qRgb(x & 0xff, y & 0xff, (x * 3 + y) & 0xff));
        return image;
    }

    // What the screen shows with the compositor's pointer, when it draws it.
    QImage withPointer() const
    {
        QImage picture = shown;
        if (drawn == PointerDrawn::Always || (drawn == PointerDrawn::AsAsked && wanted_))
            QPainter(&picture).fillRect(QRect(pointer, QSize(4, 4)), Qt::red);
        return picture;
    }

    QSize screenSize() override { return shown.size(); }
    Runtime::Result<QImage> readScreen(const QRect& area) override
    {
        ++reads;
        if (failure)
            return *failure;
        return withPointer().copy(area);
    }
    void askPointerInPictures(bool wanted) override
    {
        wanted_ = wanted;
        pointerAsked.push_back(wanted);
    }
    PointerDrawn pointerInLastPicture() const override { return drawn; }
    Runtime::Result<std::optional<WindowPicture>> readActiveWindow() override { return windowPicture; }
    std::optional<QRect> activeWindowRect() override { return activeWindow; }

private:
    bool wanted_ = false;
};

class FakeWindows final : public WindowSystem {
public:
    QPoint pointer;
    bool known = true;
    QRect windowRect(QWindow*) override { return QRect(); }
    QPoint pointerPos() override { return pointer; }
    bool pointerKnown() override { return known; }
    void setPointerVisible(bool) override { }
};

struct SessionTest : ::testing::Test {
    FakeScreen screen;
    FakeWindows windows;
    Capture::Session session{screen, windows};
    std::vector<Result> results;

    void start(const Request& request)
    {
        session.start(request, [this](const Result& r) { results.push_back(r); });
    }
    // The one result of a capture taken at once.
    Result takeAtOnce(const Request& request)
    {
        start(request);
        EXPECT_EQ(results.size(), 1u) << "not taken before start returned";
        return results.empty() ? Result() : results.front();
    }
    void pointerAt(QPoint p)
    {
        screen.pointer = p;
        windows.pointer = p;
    }
};

QImage crop(const QImage& picture, const Rect& r)
{
    return picture.copy(r.Left, r.Top, r.width(), r.height());
}

TEST_F(SessionTest, AtOnceTakesTheScreenAsAskedBeforeStartReturns)
{
    const Result desktop = takeAtOnce({Target::Desktop});
    ASSERT_TRUE(desktop.taken.ok());
    EXPECT_EQ(desktop.taken->area, (Rect{0, 0, 320, 240}));
    EXPECT_EQ(desktop.taken->image, screen.shown);
    EXPECT_TRUE(desktop.taken->note.isEmpty());

    results.clear();
    const Rect area{100, 50, 300, 200};
    const Result part = takeAtOnce({Target::Area, area});
    ASSERT_TRUE(part.taken.ok());
    EXPECT_EQ(part.taken->area, area);
    EXPECT_EQ(part.taken->image, crop(screen.shown, area));
    EXPECT_FALSE(session.running());
}

TEST_F(SessionTest, AnEmptyAreaIsAnEmptyCaptureWithItsSizeAndNoRead)
{
    const Result empty = takeAtOnce({Target::Area, {50, 50, 50, 90}});
    ASSERT_TRUE(empty.taken.ok());
    EXPECT_TRUE(empty.taken->image.isNull());
    EXPECT_EQ(empty.taken->area.height(), 40);
    EXPECT_EQ(screen.reads, 0);
}

TEST_F(SessionTest, AfterTheDelayTimer1TakesItOnce)
{
    struct Case {
        Target target;
        int16_t mode;
    };
    for (const Case c : {Case{Target::ActiveWindow, 1}, Case{Target::Desktop, 2}}) {
        SCOPED_TRACE(int(c.mode));
        results.clear();
        screen.activeWindow = QRect(20, 30, 100, 60);
        start({c.target, {}, 60});
        EXPECT_TRUE(results.empty());
        EXPECT_EQ(screen.reads, 0) << "the screen was read before the delay";
        EXPECT_EQ(session.DelayMode, c.mode);
        EXPECT_EQ(session.DelayPending, 1);
        EXPECT_TRUE(session.Timer1.Enabled());
        EXPECT_EQ(session.Timer1.Interval(), 60);
        QElapsedTimer clock;
        clock.start();
        // Three intervals: a timer left running would capture again.
        while (clock.elapsed() < 180)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_EQ(results.size(), 1u);
        ASSERT_TRUE(results.front().taken.ok());
        EXPECT_EQ(results.front().taken->image.size(), c.mode == 1 ? QSize(100, 60) : QSize(320, 240));
        EXPECT_FALSE(session.Timer1.Enabled());
        EXPECT_EQ(session.DelayPending, 0);
        screen.reads = 0;
    }
}

TEST_F(SessionTest, AFailedReadGivesItsMessage)
{
    screen.failure = Runtime::Failure{Runtime::errPermissionDenied, "the portal said no"};
    screen.activeWindow = QRect(0, 0, 10, 10);
    for (const Request& request : {Request{Target::Desktop}, Request{Target::Area, {1, 1, 5, 5}},
             Request{Target::ActiveWindow}, Request{Target::ChosenArea}}) {
        SCOPED_TRACE(int(request.target));
        results.clear();
        const Result failed = takeAtOnce(request);
        ASSERT_TRUE(failed.taken.failed());
        EXPECT_EQ(failed.taken.failure().message, "the portal said no");
        // The size is kept wherever the rectangle was known before the read.
        EXPECT_EQ(failed.failedArea.has_value(), request.target != Target::ChosenArea);
    }
}

// A chosen rectangle: the chooser handed in gets the whole screen, read
// once, and the capture is the rectangle it reports of the picture it
// showed; giving up cancels; a session given no chooser says so.
TEST_F(SessionTest, AChosenRectangleComesFromTheChooserItIsGiven)
{
    std::optional<QImage> frozen;
    const QImage shownByChooser = FakeScreen::pattern(320, 240).mirrored();
    std::optional<Rect> reported = Rect{10, 20, 110, 70};
    Capture::Session choosing(
        screen, windows, [&](const QImage& picture, const QList<QRect>&, Capture::Chosen chosen) {
            frozen = picture;
            chosen(reported, shownByChooser);
        });
    choosing.start({Target::ChosenArea}, [this](const Result& r) { results.push_back(r); });
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(frozen, screen.shown);
    EXPECT_EQ(screen.reads, 1);
    ASSERT_TRUE(results.front().taken.ok());
    EXPECT_EQ(results.front().taken->area, *reported);
    EXPECT_EQ(results.front().taken->image, crop(shownByChooser, *reported));

    reported.reset();
    results.clear();
    choosing.start({Target::ChosenArea}, [this](const Result& r) { results.push_back(r); });
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results.front().taken.cancelled());

    results.clear();
    const Result unchosen = takeAtOnce({Target::ChosenArea});
    ASSERT_TRUE(unchosen.taken.failed());
    EXPECT_EQ(unchosen.taken.failure().message, Capture::kNoAreaChooser);
}

TEST_F(SessionTest, TheActiveWindowFromItsRectangleOrTheCompositorsPicture)
{
    screen.activeWindow = QRect(20, 30, 100, 60);
    const Result fromRect = takeAtOnce({Target::ActiveWindow});
    ASSERT_TRUE(fromRect.taken.ok());
    EXPECT_EQ(fromRect.taken->area, (Rect{20, 30, 120, 90}));
    EXPECT_EQ(fromRect.taken->image, crop(screen.shown, fromRect.taken->area));

    results.clear();
    const QImage given = FakeScreen::pattern(40, 30).mirrored();
    screen.windowPicture = std::optional(ScreenReader::WindowPicture{given, QRect(5, 6, 40, 30)});
    screen.reads = 0;
    const Result fromCompositor = takeAtOnce({Target::ActiveWindow});
    ASSERT_TRUE(fromCompositor.taken.ok());
    EXPECT_EQ(fromCompositor.taken->area, (Rect{5, 6, 45, 36}));
    EXPECT_EQ(fromCompositor.taken->image, given);
    EXPECT_EQ(screen.reads, 0);

    results.clear();
    screen.windowPicture = Runtime::Failure{Runtime::errPermissionDenied, "KWin refused"};
    const Result refused = takeAtOnce({Target::ActiveWindow});
    ASSERT_TRUE(refused.taken.failed());
    EXPECT_EQ(refused.taken.failure().message, "KWin refused");
}

// The window system says no window is active: the desktop's own window
// is the whole screen, and the note says so.
TEST_F(SessionTest, NoActiveWindowTakesTheWholeDesktopAndSaysSo)
{
    screen.activeWindow = QRect();
    const Result none = takeAtOnce({Target::ActiveWindow});
    ASSERT_TRUE(none.taken.ok());
    EXPECT_EQ(none.taken->area, (Rect{0, 0, 320, 240}));
    EXPECT_EQ(none.taken->image, screen.shown);
    EXPECT_EQ(none.taken->note, Capture::kNoActiveWindow);
}

TEST_F(SessionTest, NoActiveWindowKnownIsSaid)
{
    screen.activeWindow = std::nullopt;
    const Result unknown = takeAtOnce({Target::ActiveWindow});
    ASSERT_TRUE(unknown.taken.failed());
    EXPECT_EQ(
        unknown.taken.failure().message, "この画面ではアクティブウィンドウの位置を知ることができません");
    EXPECT_EQ(screen.reads, 0);
}

// Who draws the pointer, and what the user is told, for every way a
// compositor draws it.
TEST_F(SessionTest, ThePointerIsDrawnOnceAndTheNoteSaysWhatThePictureShows)
{
    enum class Arrow { None, Kavris, Compositors };
    struct Case {
        const char* name;
        PointerDrawn drawn;
        bool asked;
        bool known;
        Arrow arrow;
        QString note;
    };
    const Case cases[] = {
        {"never drawn, asked, known", PointerDrawn::Never, true, true, Arrow::Kavris, ""},
        {"never drawn, asked, unknown", PointerDrawn::Never, true, false, Arrow::None,
            Capture::kNoPointerArrow},
        {"never drawn, not asked", PointerDrawn::Never, false, true, Arrow::None, ""},
        {"drawn as asked, asked", PointerDrawn::AsAsked, true, true, Arrow::Compositors, ""},
        {"drawn as asked, asked, unknown", PointerDrawn::AsAsked, true, false, Arrow::Compositors, ""},
        {"drawn as asked, not asked", PointerDrawn::AsAsked, false, true, Arrow::None, ""},
        {"always drawn, asked", PointerDrawn::Always, true, true, Arrow::Compositors, ""},
        {"always drawn, not asked", PointerDrawn::Always, false, true, Arrow::Compositors,
            Capture::kPointerAlwaysDrawn},
    };
    const Rect area{100, 50, 300, 200};
    const QPoint pointer(150, 80);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        results.clear();
        screen.pointerAsked.clear();
        screen.drawn = c.drawn;
        windows.known = c.known;
        pointerAt(pointer);
        const Result result = takeAtOnce({Target::Area, area, 0, c.asked});
        ASSERT_TRUE(result.taken.ok());
        QImage expected = crop(screen.shown, area);
        if (c.arrow == Arrow::Kavris)
            QPainter(&expected).drawImage(
                pointer - QPoint(3, 5) - QPoint(area.Left, area.Top), Capture::arrowPicture());
        if (c.arrow == Arrow::Compositors)
            QPainter(&expected).fillRect(QRect(pointer - QPoint(area.Left, area.Top), QSize(4, 4)), Qt::red);
        EXPECT_EQ(result.taken->image.convertToFormat(QImage::Format_RGB32), expected);
        EXPECT_EQ(result.taken->note, c.note);
        // Asked for the one picture, and no more after it.
        EXPECT_EQ(screen.pointerAsked, (std::vector<bool>{c.asked, false}));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
