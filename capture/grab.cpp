#include "capture.h"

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

Result failed(const Runtime::Failure& failure)
{
    Result result;
    result.message = failure.message;
    return result;
}

}  // namespace

Result grabArea(ScreenReader& screen, const Rect& screenRect)
{
    Result result = sizedResult(screenRect);
    // Nothing to copy: the capture is empty, not a failure.
    if (screenRect.width() <= 0 || screenRect.height() <= 0) {
        result.outcome = Outcome::Captured;
        return result;
    }
    Runtime::Result<QImage> read = screen.readScreen(toQRect(screenRect));
    // A failure keeps the size, which the main picture takes.
    if (!read) {
        result.message = read.failure().message;
        return result;
    }
    result.picture = std::move(read).value();
    result.outcome = Outcome::Captured;
    return result;
}

Result grabWindow(ScreenReader& screen, Target which)
{
    if (which == Target::Desktop) {
        const QSize size = screen.screenSize();
        return grabArea(screen, {0, 0, size.width(), size.height()});
    }
    const Runtime::Result<std::optional<ScreenReader::WindowPicture>> shot = screen.readActiveWindow();
    if (!shot)
        return failed(shot.failure());
    if (const std::optional<ScreenReader::WindowPicture>& given = *shot) {
        const QRect r = given->rect;
        Result result = sizedResult({r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
        result.picture = given->picture;
        result.outcome = Outcome::Captured;
        return result;
    }
    const std::optional<QRect> window = screen.activeWindowRect();
    if (!window) {
        Result result;
        result.message = QStringLiteral("この画面ではアクティブウィンドウの位置を知ることができません");
        return result;
    }
    return grabArea(screen, {window->left(), window->top(), window->right() + 1, window->bottom() + 1});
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

void TakeCapture(Clipboard& clipboard, const Capture::Result& capture)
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
    if (capture.picture.isNull())
        return;
    if (const Runtime::Status copied = clipboard.setClipboardImage(capture.picture); !copied)
        Runtime::MsgBox(copied.failure().message, Runtime::vbExclamation, "Error");
}

void CaptureWindow(const PlatformParts& platform, Capture::Target which)
{
    TakeCapture(platform.clipboard, Capture::grabWindow(platform.screen, which));
}

void CaptureArea(const PlatformParts& platform, const Rect& screenRect)
{
    TakeCapture(platform.clipboard, Capture::grabArea(platform.screen, screenRect));
}

}  // namespace Module2
