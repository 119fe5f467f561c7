#pragma once
// The capture core: a request (what, after which delay, with or without the
// pointer's arrow) in, a picture in device pixels or a failure out. It knows
// nothing of the main window; whoever shows captures receives them.

#include "platform/platform.h"
#include "runtime/result.h"

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

// Left, top, right, bottom in pixels; right and bottom exclusive.
struct Rect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
    int32_t width() const { return Right - Left; }
    int32_t height() const { return Bottom - Top; }
    bool operator==(const Rect&) const = default;
};

namespace Capture {

enum class Target {
    Desktop,  // the whole screen
    ActiveWindow,  // the window the user works in, frame included
    Area,  // a given rectangle of the screen
    ChosenArea,  // a rectangle the user drags on the frozen screen
    PickedWindow,  // a window the user clicks on the frozen screen, frame included
    WindowUnderPointer,  // the window under the pointer now, frame included
};

struct Request {
    Target target = Target::Desktop;
    Rect area;  // for Target::Area, in screen pixels
    int delayMs = 0;  // 0 takes the picture at once
    bool pointer = false;  // the arrow where the pointer is
};

// A picture taken, in device pixels.
struct Picture {
    // Null for a capture of no extent; its size is then in area.
    QImage image;
    Rect area;  // where on the screen it was taken
    QString note;  // what the user should know of it
};

// How a capture went: the picture, why it failed, or cancelled when the
// user abandoned the selection.
struct Result {
    Runtime::Result<Picture> taken = Runtime::Failure{};
    // Where a capture that failed was to be taken, once that was known: the
    // main picture takes its size, as it does before any capture's pixels.
    std::optional<Rect> failedArea;
};

inline const QString kNoPointerArrow =
    QStringLiteral("このデスクトップはポインターの位置を知らせないため、矢印なしで取り込みました");
// A session given no chooser was asked for a chosen rectangle.
inline const QString kNoAreaChooser = QStringLiteral("Kavri cannot show the rectangle chooser in this run.");
inline const QString kNoActiveWindow =
    QStringLiteral("アクティブなウィンドウがないため、デスクトップ全体を取り込みました");
inline const QString kNoWindowsTold =
    QStringLiteral("このデスクトップはウィンドウの位置を知らせないため、ウィンドウを選んで取り込めません");
inline const QString kNoPointerForWindow = QStringLiteral(
    "このデスクトップはポインターの位置を知らせないため、ポインターの下のウィンドウを取り込めません");
inline const QString kNoWindowUnderPointer =
    QStringLiteral("ポインターの下にウィンドウがないため、デスクトップ全体を取り込みました");
inline const QString kPointerAlwaysDrawn =
    QStringLiteral("このデスクトップは画面の画像に必ずポインターを描き込むため、矢印も写っています");

// The screen as it shows now inside a rectangle of screen pixels.
Result grabArea(ScreenReader& screen, const Rect& screenRect);
// The whole screen, or the active window with its frame.
Result grabWindow(ScreenReader& screen, Target which);
// A rectangle of a picture of the screen taken earlier.
Result cropPicture(const QImage& screen, const Rect& screenRect);
// The top-most of the windows (top-most first) that holds the point;
// none when none does.
std::optional<QRect> windowAt(const QList<QRect>& windows, QPoint point);
// The window under the pointer with its frame, or the desktop, said so,
// where no window is under it.
Result grabWindowAt(ScreenReader& screen, QPoint pointer);
// Screen pixels as a rectangle of Rect's form.
Rect toRect(const QRect& r);

// Lets the user choose a rectangle on a frozen picture of the screen (the
// windowed program's overlay): chosen runs once, with the rectangle in
// screen pixels (none when the user gives up) and the picture as shown.
// Given windows (their outer rectangles, the top-most first), the user
// picks one of them by a click instead of dragging.
using Chosen = std::function<void(const std::optional<Rect>& chosen, const QImage& shown)>;
using AreaChooser = std::function<void(const QImage& frozen, const QList<QRect>& windows, Chosen chosen)>;

// 32 x 32, opaque arrow on a transparent ground, tip at kArrowHotSpot.
const QImage& arrowPicture();
constexpr QPoint kArrowHotSpot{2, 4};
// Draws the arrow into a capture for a pointer at the given screen point:
// its picture's top-left corner 3 pixels left of and 5 above the pointer.
void drawArrow(Picture& capture, QPoint pointer);

}  // namespace Capture

// Whoever shows captured pictures: the main window in the windowed program.
class CaptureReceiver {
public:
    virtual ~CaptureReceiver() = default;
    // The main picture takes the capture's size before its pixels arrive.
    virtual void sizeMainPicture(int width, int height) = 0;
    // The main picture takes the picture (and its size) and the view shows
    // it; a null one clears both.
    virtual void showMainPicture(const QImage& picture) = 0;
};

namespace Module2 {

void SetCaptureReceiver(CaptureReceiver* receiver);
// A capture ends: the receiver shows it and the clipboard takes it; a
// failure shows its message instead.
void TakeCapture(Clipboard& clipboard, const Capture::Result& capture);

// The whole outer rectangle of the active window, or the desktop.
void CaptureWindow(const PlatformParts& platform, Capture::Target which);

}  // namespace Module2
