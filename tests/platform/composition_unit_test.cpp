// Which window system serves which part of a session, and what a failure
// adds to the runtime's own text.
#include "platform/platform.h"

#include <gtest/gtest.h>

namespace {

TEST(Composition, EachPartGoesToTheWindowSystemThatCanServeIt)
{
    using enum BackendKind;
    struct Case {
        const char* qtPlatform;
        bool waylandSession;
        std::optional<Composition> chosen;
    };
    const Case cases[] = {
        {"xcb", false, Composition{X11, X11, false}},
        {"wayland", true, Composition{Wayland, Wayland, false}},
        // Qt on Wayland is Wayland whatever the session's variables say.
        {"wayland", false, Composition{Wayland, Wayland, false}},
        // XWayland: X11 reads only black, the compositor has the pixels.
        {"xcb", true, Composition{Wayland, X11, true}},
        {"offscreen", false, std::nullopt},
        {"eglfs", true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.qtPlatform) + (c.waylandSession ? " in a Wayland session" : ""));
        EXPECT_EQ(chooseComposition(QString::fromLatin1(c.qtPlatform), c.waylandSession), c.chosen);
    }
}

TEST(Composition, AClipboardFailureAddsOnlyTheWindowSystemsReason)
{
    EXPECT_EQ(addedReason(clipboardRefused()), QString());
    EXPECT_EQ(clipboardRefused().message, Runtime::errorText(Runtime::errClipboard));
    EXPECT_EQ(addedReason({Runtime::errClipboard, "wl-copy: no seat"}), "wl-copy: no seat");
}

}  // namespace
