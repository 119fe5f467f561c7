#pragma once
// The screen through KWin's own screenshot interface
// (org.kde.KWin.ScreenShot2): the whole layout or the active window with
// its frame, in device pixels, with the pointer exactly when asked. KWin
// serves it only to a program whose installed desktop entry names the
// interface and the program's absolute path; otherwise it refuses and the
// desktop portal is the way.

#include <QImage>
#include <QRect>
#include <QString>
#include <QVariantMap>

struct KWinShot {
    QImage picture;  // null when KWin gave none
    QRect rect;  // where on the screen, in device pixels; null when not told
    QString failure;  // then why, for the user
    bool refused = false;  // KWin does not let us use it at all
    bool noWindow = false;  // no window is active
};

class KWinScreenshot {
public:
    // Whether the session's compositor is KWin.
    static bool onKWin();
    // Whether KWin is there and has not refused us yet.
    bool usable();
    // Every screen united, at their native resolution.
    KWinShot workspace(bool withPointer);
    // The active window with its frame and without its shadow.
    KWinShot activeWindow(bool withPointer);

private:
    KWinShot capture(const QString& method, const QVariantMap& options, QVariantMap* told);

    bool refused_ = false;
};
