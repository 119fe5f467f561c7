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
    // The pointer is read first, where it is as the screen is read.
    const bool arrow = request_.pointer && platform().pointerKnown();
    const QPoint pointer = arrow ? platform().pointerPos() : QPoint();
    platform().askPointerInPictures(request_.pointer);
    Result result = request_.target == Target::Area ? grabArea(request_.area) : grabWindow(request_.target);
    platform().askPointerInPictures(false);
    if (result.outcome == Outcome::Captured)
        notePointer(result, arrow, pointer);
    finish(std::move(result));
}

// The arrow goes in once, and the note tells what the picture shows.
void Session::notePointer(Result& result, bool arrowKnown, QPoint pointer) const
{
    switch (platform().pointerInLastPicture()) {
    case Platform::PointerDrawn::AsAsked: return;
    case Platform::PointerDrawn::Always:
        if (!request_.pointer)
            result.note = kPointerAlwaysDrawn;
        return;
    case Platform::PointerDrawn::Never:
        if (arrowKnown)
            drawArrow(result, pointer);
        else if (request_.pointer)
            result.note = kNoPointerArrow;
        return;
    }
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
