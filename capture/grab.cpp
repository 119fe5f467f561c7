#include "capture.h"

#include "platform/platform.h"
#include "runtime/errors.h"
#include "runtime/modal.h"

#include <QPainter>
#include <utility>

namespace Capture {

namespace {

QRect toQRect(const Rect& r) { return QRect(r.Left, r.Top, r.width(), r.height()); }

Result sizedResult(const Rect& area)
{
    Result result;
    result.area = area;
    result.sized = true;
    return result;
}

}  // namespace

QString screenFailureMessage()
{
    const QString why = platform().screenFailure();
    return why.isEmpty() ? kTransferFailed : why;
}

Result grabArea(const Rect& screenRect)
{
    Result result = sizedResult(screenRect);
    // Nothing to copy: the capture is empty, not a failure.
    if (screenRect.width() <= 0 || screenRect.height() <= 0) {
        result.outcome = Outcome::Captured;
        return result;
    }
    result.picture = platform().readScreen(toQRect(screenRect));
    result.outcome = result.picture.isNull() ? Outcome::Failed : Outcome::Captured;
    if (result.picture.isNull())
        result.message = screenFailureMessage();
    return result;
}

Result grabWindow(Target which)
{
    if (which == Target::Desktop) {
        const QSize screen = platform().screenSize();
        return grabArea({0, 0, screen.width(), screen.height()});
    }
    if (const auto shot = platform().readActiveWindow()) {
        Result result;
        if (shot->picture.isNull()) {
            result.message = screenFailureMessage();
            return result;
        }
        const QRect r = shot->rect;
        result = sizedResult({r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
        result.picture = shot->picture;
        result.outcome = Outcome::Captured;
        return result;
    }
    const std::optional<QRect> window = platform().activeWindowRect();
    if (!window) {
        Result result;
        result.message = QStringLiteral("この画面ではアクティブウィンドウの位置を知ることができません");
        return result;
    }
    return grabArea({window->left(), window->top(), window->right() + 1, window->bottom() + 1});
}

Result cropPicture(const QImage& screen, const Rect& r)
{
    Result result = sizedResult(r);
    result.outcome = Outcome::Captured;
    if (r.width() <= 0 || r.height() <= 0)
        return result;
    // copy() reads parts beyond the picture as black, like the screen's edge.
    result.picture = screen.copy(toQRect(r));
    if (result.picture.isNull()) {
        result.outcome = Outcome::Failed;
        result.message = kTransferFailed;
    }
    return result;
}

namespace {
// The standard arrow, row by row from its tip: B black, W white.
constexpr const char* kArrowRows[] = {
    "B",
    "BB",
    "BWB",
    "BWWB",
    "BWWWB",
    "BWWWWB",
    "BWWWWWB",
    "BWWWWWWB",
    "BWWWWWWWB",
    "BWWWWWWWWB",
    "BWWWWWBBBBB",
    "BWWBWWB",
    "BWB BWWB",
    "BB  BWWB",
    "B    BWWB",
    "     BWWB",
    "      BWWB",
    "      BWWB",
    "       BB",
};
}  // namespace

const QImage& arrowPicture()
{
    static const QImage picture = [] {
        QImage image(32, 32, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        int y = kArrowHotSpot.y();
        for (const char* row : kArrowRows) {
            for (int x = 0; row[x]; ++x) {
                if (row[x] == 'B')
                    image.setPixel(kArrowHotSpot.x() + x, y, qRgb(0, 0, 0));
                else if (row[x] == 'W')
                    image.setPixel(kArrowHotSpot.x() + x, y, qRgb(255, 255, 255));
            }
            ++y;
        }
        return image;
    }();
    return picture;
}

void drawArrow(Result& capture, QPoint pointer)
{
    if (capture.picture.isNull())
        return;
    QPainter painter(&capture.picture);
    painter.drawImage(pointer - QPoint(3, 5) - QPoint(capture.area.Left, capture.area.Top), arrowPicture());
}

}  // namespace Capture

namespace Module2 {

namespace {
CaptureReceiver* theReceiver = nullptr;
}

void SetCaptureReceiver(CaptureReceiver* receiver) { theReceiver = receiver; }

void TakeCapture(const Capture::Result& capture)
{
    using Capture::Outcome;
    if (capture.outcome == Outcome::Abandoned)
        return;
    if (theReceiver && capture.sized && capture.picture.isNull())
        theReceiver->sizeMainPicture(capture.area.width(), capture.area.height());
    if (capture.outcome == Outcome::Failed) {
        Runtime::MsgBox(capture.message, Runtime::vbExclamation, "Error");
        return;
    }
    // Said once a run: the next captures go the same way.
    static bool noted = false;
    if (!capture.note.isEmpty() && !std::exchange(noted, true))
        Runtime::MsgBox(capture.note, Runtime::vbInformation, QStringLiteral("Kavri"));
    if (theReceiver)
        theReceiver->showMainPicture(capture.picture);
    // An empty capture leaves the clipboard as it is rather than losing
    // what it holds to an empty picture.
    if (!capture.picture.isNull() && !platform().setClipboardImage(capture.picture)) {
        const QString why = platform().clipboardFailure();
        Runtime::MsgBox(
            why.isEmpty() ? Runtime::errorText(Runtime::errClipboard) : why, Runtime::vbExclamation, "Error");
    }
}

void CaptureWindow(Capture::Target which) { TakeCapture(Capture::grabWindow(which)); }

void CaptureArea(const Rect& screenRect) { TakeCapture(Capture::grabArea(screenRect)); }

}  // namespace Module2
