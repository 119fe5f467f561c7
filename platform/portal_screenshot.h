#pragma once
// The whole screen through the desktop portal's Screenshot interface
// (org.freedesktop.portal.Screenshot), the one way a Wayland client may
// read the screen.

#include <QImage>
#include <QString>

struct PortalShot {
    QImage picture;  // null when the portal gave none
    QString failure;  // then what happened and what the user can do
};

// Asks for a non-interactive screenshot and waits for the answer, running
// no user input meanwhile. The file the portal writes is read and removed,
// wherever it lies, when it is a regular file of ours written since the
// request.
PortalShot takePortalScreenshot(int timeoutMs = 30000);
