#pragma once
// A capture as it runs: at once, after its delay, or once the user has
// chosen a rectangle on the frozen screen. One session for the whole run,
// so that the delay outlives every capture; it reads the screen and the
// pointer through the parts of the window system it is given.

#include "capture.h"

#include "runtime/delay_timer.h"

#include <cstdint>
#include <functional>
#include <utility>

namespace Capture {

// The delay a new session starts with, in milliseconds.
constexpr int kDesignDelay = 2000;

class Session {
public:
    using Done = std::function<void(const Result&)>;

    // Without a chooser, a chosen rectangle cannot be asked for.
    Session(ScreenReader& screen, WindowSystem& windows, AreaChooser chooser = {});
    explicit Session(const PlatformParts& platform, AreaChooser chooser = {})
        : Session(platform.screen, platform.windows, std::move(chooser))
    {
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Starts the request; done runs once, on this thread, with the outcome:
    // before start returns when the picture is taken at once.
    void start(const Request& request, Done done);
    bool running() const { return static_cast<bool>(done_); }

    // The delay timer; its interval is the delay time of the run.
    Runtime::DelayTimer Timer1;
    void Timer1_Timer();
    // What the running delayed capture takes: 1 a window, 2 the desktop.
    int16_t DelayMode = 0;
    // 1 while a delayed capture counts down.
    int16_t DelayPending = 0;

private:
    void takeNow();
    void chooseArea();
    Result grabNow();
    void notePointer(Picture& picture, bool arrowKnown, QPoint pointer) const;
    void finish(Result result);

    ScreenReader& screen_;
    WindowSystem& windows_;
    AreaChooser chooser_;
    Request request_;
    Done done_;
};

}  // namespace Capture
