// A window by click on the frozen screen, and the window under the
// pointer at once: each with its frame, the top-most where windows
// overlap, from the window manager's stack.
#include "capture_fixture.h"

#include "capture/session.h"

using namespace CaptureTest;

namespace {

QRect qRectOf(const Rect& r) { return QRect(r.Left, r.Top, r.width(), r.height()); }

// Two framed windows, the second over a corner of the first.
struct TwoWindows {
    QImage below = patternImage(360, 260, 21), above = patternImage(240, 180, 22);
    PictureWindow under{below, {300, 250}}, over{above, {520, 400}};
    QRect underRect, overRect;
    TwoWindows()
    {
        activate(over.widget());
        underRect = qRectOf(outerRect(under.widget()));
        overRect = qRectOf(outerRect(over.widget()));
    }
};

Capture::Result take(Capture::Session& session, Capture::Target target)
{
    std::optional<Capture::Result> ended;
    session.start({target}, [&](const Capture::Result& r) { ended = r; });
    EXPECT_TRUE(waitFor([&] { return ended.has_value(); }, 10000)) << "the capture never ended";
    return ended.value_or(Capture::Result{});
}

}  // namespace

TEST(WindowPick, AClickTakesTheWindowUnderItWithItsFrameFromTheFrozenScreen)
{
    TempConfig config;
    TwoWindows windows;
    ASSERT_TRUE(windows.underRect.intersects(windows.overRect));
    const PlatformParts& parts = platformParts();
    Capture::Session session(parts, frmDesktop::chooserOn({parts.windows, parts.waiting}));
    // Each: where the click is, the window it must take.
    const struct {
        const char* name;
        QPoint at;
        QRect expected;
    } cases[] = {
        {"the one below, where it shows", windows.underRect.topLeft() + QPoint(40, 60), windows.underRect},
        {"the one above, over the other", windows.overRect.topLeft() + QPoint(10, 30), windows.overRect},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        moveTo(c.at);
        const QImage screen = importScreen();
        std::optional<Capture::Result> ended;
        session.start({Capture::Target::PickedWindow}, [&](const Capture::Result& r) { ended = r; });
        ASSERT_TRUE(waitFor([] { return frmDesktop::Loaded() && frmDesktop::Get().isVisible(); }));
        pump(150);
        moveTo(c.at + QPoint(1, 1));
        EXPECT_EQ(frmDesktop::Get().hoveredWindow(), c.expected);
        xdotool({"click", "1"});
        ASSERT_TRUE(waitFor([&] { return ended.has_value(); }, 5000));
        ASSERT_TRUE(ended->taken.ok());
        EXPECT_EQ(differingPixels(ended->taken.value().image, screen.copy(c.expected)), 0)
            << "no outline in the picture";
    }
    // Esc abandons; Enter picks the window under the cross-hair.
    moveTo(windows.overRect.center());
    std::optional<Capture::Result> ended;
    session.start({Capture::Target::PickedWindow}, [&](const Capture::Result& r) { ended = r; });
    ASSERT_TRUE(waitFor([] { return frmDesktop::Loaded() && frmDesktop::Get().isVisible(); }));
    pressKey("Escape");
    ASSERT_TRUE(waitFor([&] { return ended.has_value(); }, 5000));
    EXPECT_TRUE(ended->taken.cancelled());
    ended.reset();
    session.start({Capture::Target::PickedWindow}, [&](const Capture::Result& r) { ended = r; });
    ASSERT_TRUE(waitFor([] { return frmDesktop::Loaded() && frmDesktop::Get().isVisible(); }));
    pressKey("Return");
    ASSERT_TRUE(waitFor([&] { return ended.has_value(); }, 5000));
    ASSERT_TRUE(ended->taken.ok());
    EXPECT_EQ(qRectOf(ended->taken.value().area), windows.overRect);
}

TEST(WindowPick, TheWindowUnderThePointerAtOnceOrTheDesktopSaidSo)
{
    TempConfig config;
    TwoWindows windows;
    Capture::Session session(platformParts());
    moveTo(windows.underRect.topLeft() + QPoint(30, 50));
    const QImage screen = importScreen();
    const Capture::Result under = take(session, Capture::Target::WindowUnderPointer);
    ASSERT_TRUE(under.taken.ok());
    EXPECT_EQ(qRectOf(under.taken.value().area), windows.underRect);
    EXPECT_EQ(differingPixels(under.taken.value().image, screen.copy(windows.underRect)), 0)
        << "as the screen shows it, the window above over its corner";
    EXPECT_TRUE(under.taken.value().note.isEmpty());

    moveTo(QPoint(5, 1015));
    const Capture::Result none = take(session, Capture::Target::WindowUnderPointer);
    ASSERT_TRUE(none.taken.ok());
    EXPECT_EQ(none.taken.value().image.size(), QSize(1280, 1024));
    EXPECT_EQ(none.taken.value().note, Capture::kNoWindowUnderPointer);
}
