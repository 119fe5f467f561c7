#include "session.h"

#include <utility>

namespace Capture {

Session::Session(ScreenReader& screen, WindowSystem& windows, AreaChooser chooser)
    : screen_(screen), windows_(windows), chooser_(std::move(chooser))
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
    if (request_.target == Target::ChosenArea || request_.target == Target::PickedWindow) {
        chooseArea();
        return;
    }
    // The pointer is read first, where it is as the screen is read.
    const bool arrow = request_.pointer && windows_.pointerKnown();
    const QPoint pointer = arrow ? windows_.pointerPos() : QPoint();
    screen_.askPointerInPictures(request_.pointer);
    Result result = grabNow();
    screen_.askPointerInPictures(false);
    if (result.taken.ok())
        notePointer(result.taken.value(), arrow, pointer);
    finish(std::move(result));
}

Result Session::grabNow()
{
    switch (request_.target) {
    case Target::Area: return grabArea(screen_, request_.area);
    case Target::WindowUnderPointer:
        if (!windows_.pointerKnown())
            return {Runtime::Failure{0, kNoPointerForWindow}, {}};
        return grabWindowAt(screen_, windows_.pointerPos());
    default: return grabWindow(screen_, request_.target);
    }
}

// The whole screen, read once, frozen under the overlay; for a window to
// pick, the windows as they stood then.
void Session::chooseArea()
{
    QList<QRect> windows;
    if (request_.target == Target::PickedWindow) {
        const std::optional<QList<QRect>> told = screen_.windowRects();
        if (!told) {
            finish({Runtime::Failure{0, kNoWindowsTold}, {}});
            return;
        }
        windows = *told;
    }
    Runtime::Result<QImage> frozen = screen_.readScreen(QRect(QPoint(0, 0), screen_.screenSize()));
    if (!frozen) {
        finish({frozen.failure(), {}});
        return;
    }
    if (!chooser_) {
        finish({Runtime::Failure{Runtime::errPermissionDenied, kNoAreaChooser}, {}});
        return;
    }
    chooser_(
        std::move(frozen).value(), windows, [this](const std::optional<Rect>& chosen, const QImage& shown) {
            finish(chosen ? cropPicture(shown, *chosen) : Result{Runtime::kCancelled, {}});
        });
}

// The arrow goes in once, and the note tells what the picture shows.
void Session::notePointer(Picture& picture, bool arrowKnown, QPoint pointer) const
{
    switch (screen_.pointerInLastPicture()) {
    case ScreenReader::PointerDrawn::AsAsked: return;
    case ScreenReader::PointerDrawn::Always:
        if (!request_.pointer)
            picture.note = kPointerAlwaysDrawn;
        return;
    case ScreenReader::PointerDrawn::Never:
        if (arrowKnown)
            drawArrow(picture, pointer);
        else if (request_.pointer)
            picture.note = kNoPointerArrow;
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
