#include "capture.h"

#include "runtime/errors.h"

#include <QPainter>
#include <utility>

namespace Capture {

namespace {

QRect toQRect(const Rect& r) { return QRect(r.Left, r.Top, r.width(), r.height()); }

Result taken(QImage image, const Rect& area) { return {Picture{std::move(image), area, QString()}, {}}; }

}  // namespace

Result grabArea(ScreenReader& screen, const Rect& screenRect)
{
    // Nothing to copy: the capture is empty, not a failure.
    if (screenRect.width() <= 0 || screenRect.height() <= 0)
        return taken(QImage(), screenRect);
    Runtime::Result<QImage> read = screen.readScreen(toQRect(screenRect));
    // A failure keeps the size, which the main picture takes.
    if (!read)
        return {read.failure(), screenRect};
    return taken(std::move(read).value(), screenRect);
}

Result grabWindow(ScreenReader& screen, Target which)
{
    if (which == Target::Desktop) {
        const QSize size = screen.screenSize();
        return grabArea(screen, {0, 0, size.width(), size.height()});
    }
    const Runtime::Result<std::optional<ScreenReader::WindowPicture>> shot = screen.readActiveWindow();
    if (!shot)
        return {shot.failure(), {}};
    if (const std::optional<ScreenReader::WindowPicture>& given = *shot) {
        const QRect r = given->rect;
        return taken(given->picture, {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
    }
    const std::optional<QRect> window = screen.activeWindowRect();
    if (!window)
        return {Runtime::Failure{
                    0, QStringLiteral("この画面ではアクティブウィンドウの位置を知ることができません")},
            {}};
    // No window active: the desktop's own window, the whole screen, said so.
    if (window->isEmpty()) {
        Result desktop = grabWindow(screen, Target::Desktop);
        if (desktop.taken.ok())
            desktop.taken.value().note = kNoActiveWindow;
        return desktop;
    }
    return grabArea(screen, {window->left(), window->top(), window->right() + 1, window->bottom() + 1});
}

Rect toRect(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

std::optional<QRect> windowAt(const QList<QRect>& windows, QPoint point)
{
    for (const QRect& w : windows)
        if (w.contains(point))
            return w;
    return std::nullopt;
}

Result grabWindowAt(ScreenReader& screen, QPoint pointer)
{
    const std::optional<QList<QRect>> windows = screen.windowRects();
    if (!windows)
        return {Runtime::Failure{0, kNoWindowsTold}, {}};
    if (const std::optional<QRect> under = windowAt(*windows, pointer))
        return grabArea(screen, toRect(*under));
    Result desktop = grabWindow(screen, Target::Desktop);
    if (desktop.taken.ok())
        desktop.taken.value().note = kNoWindowUnderPointer;
    return desktop;
}

Result cropPicture(const QImage& screen, const Rect& r)
{
    if (r.width() <= 0 || r.height() <= 0)
        return taken(QImage(), r);
    // copy() reads parts beyond the picture as black, like the screen's edge.
    QImage part = screen.copy(toQRect(r));
    if (part.isNull())
        return {pictureNotMade(), r};
    return taken(std::move(part), r);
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

void drawArrow(Picture& capture, QPoint pointer)
{
    if (capture.image.isNull())
        return;
    QPainter painter(&capture.image);
    painter.drawImage(pointer - QPoint(3, 5) - QPoint(capture.area.Left, capture.area.Top), arrowPicture());
}

}  // namespace Capture
