#pragma once
// What the capture tests share: a started main window, the pointer driven
// with real X events, and pictures compared pixel by pixel.

#include "app/frmMain.h"
#include "capture/capture.h"
#include "capture/session.h"
#include "capture/frmDesktop.h"
#include "capture/frmSize.h"
#include "tests/support/started_kavri.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QToolBar>
#include <gtest/gtest.h>

namespace CaptureTest {

using namespace KavriTest;

inline QString pointText(QPoint p) { return QString("%1 %2").arg(p.x()).arg(p.y()); }

// Real pointer events from another X client.
inline void moveTo(QPoint p)
{
    xdotool({"mousemove", QString::number(p.x()), QString::number(p.y())});
    pump(60);
}
inline void press(int button)
{
    xdotool({"mousedown", QString::number(button)});
    pump(60);
}
inline void release(int button)
{
    xdotool({"mouseup", QString::number(button)});
    pump(60);
}
inline void pressKey(const QString& key)
{
    xdotool({"key", key});
    pump(100);
}

// The rectangle command up to the point where the overlay waits for the mouse.
inline frmDesktop& openOverlay(frmMain& form)
{
    form.mnuRectangle_Click();
    EXPECT_TRUE(waitFor([] { return frmDesktop::Loaded() && frmDesktop::Get().isVisible(); }));
    pump(100);
    return frmDesktop::Get();
}

inline bool waitUntilOverlayClosed(frmMain& form)
{
    return waitFor([&form] { return !frmDesktop::Loaded() && form.isVisible(); }, 5000);
}

// A whole selection with one button, through several moves.
inline void drag(QPoint from, QPoint to, int button = 1)
{
    moveTo(from);
    press(button);
    moveTo((from + to) / 2);
    moveTo(to);
    release(button);
}

inline QImage mainPicture(frmMain& form) { return form.Picture2->Image(); }

// Captures seen through the clipboard: every capture puts a picture there.
struct ClipboardChanges {
    int count = 0;
    QMetaObject::Connection connection;
    ClipboardChanges()
    {
        connection =
            QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, [this] { ++count; });
    }
    ~ClipboardChanges() { QObject::disconnect(connection); }
};

// The centre of a toolbar button on the screen.
inline QPoint buttonCentre(frmMain& form, int position)
{
    QWidget* button = form.Toolbar1->widgetForAction(form.Buttons(position));
    return button->mapToGlobal(button->rect().center());
}

inline void clickAt(QPoint p)
{
    moveTo(p);
    xdotool({"click", "1"});
    pump(150);
}

inline void activate(QWidget& window)
{
    xdotool({"windowactivate", "--sync", QString::number(window.winId())});
    pump(150);
}

}  // namespace CaptureTest
