#include "session.h"

#include "frmDesktop.h"

#include "platform/platform.h"

#include <utility>

namespace Capture {

Session& Session::current()
{
    static Session instance;
    return instance;
}

Session::Session()
{
    Timer1.setInterval(kDesignDelay);
    Timer1.onTimer = [this] { Timer1_Timer(); };
}

void Session::start(const Request& request, Done done)
{
    request_ = request;
    done_ = std::move(done);
    if (request.delayMs <= 0) {
        takeNow();
        return;
    }
    DelayMode = request.target == Target::ActiveWindow ? 1 : 2;
    DelayPending = 1;
    Timer1.setInterval(request.delayMs);
    Timer1.setEnabled(true);
}

void Session::Timer1_Timer()
{
    // Stopped first: a capture can let events run (a failure message), and
    // a repeating timer must not capture twice.
    Timer1.setEnabled(false);
    takeNow();
}

void Session::takeNow()
{
    if (request_.target == Target::ChosenArea) {
        const QSize size = platform().screenSize();
        const QImage frozen = platform().readScreen(QRect(QPoint(0, 0), size));
        if (frozen.isNull()) {
            Result failed;
            failed.message = screenFailureMessage();
            finish(failed);
            return;
        }
        frmDesktop::Get().choose(frozen, [this](const std::optional<Rect>& chosen, const QImage& shown) {
            Result result;
            result.outcome = Outcome::Abandoned;
            finish(chosen ? cropPicture(shown, *chosen) : result);
        });
        return;
    }
    // The window system's own pointer where it draws one; else our arrow
    // where the pointer is known, read first, where it is as the screen is
    // read.
    const bool systemPointer = request_.pointer && platform().drawsPointer();
    const bool arrow = request_.pointer && !systemPointer && platform().pointerKnown();
    const QPoint pointer = arrow ? platform().pointerPos() : QPoint();
    const Pointer drawn = systemPointer ? Pointer::DrawnBySystem : Pointer::Left;
    Result result =
        request_.target == Target::Area ? grabArea(request_.area, drawn) : grabWindow(request_.target, drawn);
    if (arrow)
        drawArrow(result, pointer);
    else if (request_.pointer && !systemPointer && result.outcome == Outcome::Captured)
        result.note = kNoPointerArrow;
    finish(std::move(result));
}

void Session::finish(Result result)
{
    DelayPending = 0;
    // The callback may start the next capture.
    Done done = std::exchange(done_, nullptr);
    if (done)
        done(result);
}

}  // namespace Capture
