// The windowed program's end of a capture: the main picture shows it, the
// clipboard takes it, a message box tells what went wrong.
#include "capture.h"

#include "runtime/modal.h"

#include <utility>

namespace Module2 {

namespace {
CaptureReceiver* theReceiver = nullptr;
}

void SetCaptureReceiver(CaptureReceiver* receiver) { theReceiver = receiver; }

void TakeCapture(Clipboard& clipboard, const Capture::Result& capture)
{
    if (capture.taken.cancelled())
        return;
    if (capture.taken.failed()) {
        if (theReceiver && capture.failedArea)
            theReceiver->sizeMainPicture(capture.failedArea->width(), capture.failedArea->height());
        Runtime::MsgBox(capture.taken.failure().message, Runtime::vbExclamation, "Error");
        return;
    }
    const Capture::Picture& shot = *capture.taken;
    if (theReceiver && shot.image.isNull())
        theReceiver->sizeMainPicture(shot.area.width(), shot.area.height());
    // Said once a run: the next captures go the same way.
    static bool noted = false;
    if (!shot.note.isEmpty() && !std::exchange(noted, true))
        Runtime::MsgBox(shot.note, Runtime::vbInformation, QStringLiteral("Kavri"));
    if (theReceiver)
        theReceiver->showMainPicture(shot.image);
    // An empty capture leaves the clipboard as it is rather than losing
    // what it holds to an empty picture.
    if (shot.image.isNull())
        return;
    if (const Runtime::Status copied = clipboard.setClipboardImage(shot.image); !copied)
        Runtime::MsgBox(copied.failure().message, Runtime::vbExclamation, "Error");
}

void CaptureWindow(const PlatformParts& platform, Capture::Target which)
{
    TakeCapture(platform.clipboard, Capture::grabWindow(platform.screen, which));
}

}  // namespace Module2
