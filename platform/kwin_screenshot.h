#pragma once
// The screen through KWin's own screenshot interface
// (org.kde.KWin.ScreenShot2): the whole layout or the active window with
// its frame, in device pixels, with the pointer exactly when asked. KWin
// serves it only to a program whose installed desktop entry names the
// interface and the program's absolute path; otherwise it refuses and the
// desktop portal is the way.

#include "platform.h"
#include "runtime/result.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QVariantMap>

class KWinScreenshot {
public:
    // Whether the session's compositor is KWin.
    static bool onKWin();
    // Whether KWin is there and has not refused us yet.
    bool usable();
    // Every screen united, at their native resolution. A failure numbered
    // errPermissionDenied is KWin's refusal, which holds from then on.
    Runtime::Result<QImage> workspace(bool withPointer);
    // One output (by its name) in its own device pixels.
    Runtime::Result<QImage> screen(const QString& name, bool withPointer);
    // The active window with its frame and without its shadow, where it
    // stands; the whole screen when no window is active.
    Runtime::Result<ScreenReader::WindowPicture> activeWindow(bool withPointer);

private:
    struct Answer;
    Runtime::Result<Answer> ask(const QString& method, const QVariantList& arguments);
    Runtime::Result<QImage> pictureOf(const Answer& answer);

    bool refused_ = false;
};

// The picture KWin wrote into its pipe, as its answer describes it
// ("type" raw, "width", "height", "stride", "format" a QImage format);
// null when the answer is not of a raw picture or the data falls short.
QImage kwinRawPicture(const QByteArray& data, const QVariantMap& results);
