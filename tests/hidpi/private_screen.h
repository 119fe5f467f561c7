#pragma once
// An X server of this test program's own (Xvfb with openbox), its screen
// split into monitors of different sizes with a space between them.

#include <QList>
#include <QRect>
#include <QSize>
#include <sys/types.h>

class PrivateScreen {
public:
    // Starts the server and sets DISPLAY; before the QApplication.
    PrivateScreen(QSize size, const QList<QRect>& monitors);
    ~PrivateScreen();
    bool started() const { return started_; }

private:
    QList<pid_t> children_;
    bool started_ = false;
};
