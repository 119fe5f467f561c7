#pragma once
// The whole screen through the desktop portal's Screenshot interface
// (org.freedesktop.portal.Screenshot), the one way a Wayland client may
// read the screen.

#include "runtime/result.h"

#include <QDateTime>
#include <QImage>
#include <QVariantMap>

// Asks for a non-interactive screenshot and waits for the answer, running
// no user input meanwhile: the picture, or why there is none and what the
// user can do.
Runtime::Result<QImage> takePortalScreenshot(int timeoutMs = 30000);

// The Response the portal sends on its request object.
struct PortalAnswer {
    uint code = 0;  // 0 done, 1 given up, 2 refused
    QVariantMap results;  // "uri": where the picture was written
};

// The picture the answer names. Its file is read and removed, wherever it
// lies, only when it is a regular file of ours written since `asked`.
Runtime::Result<QImage> readPortalAnswer(const PortalAnswer& answer, const QDateTime& asked);
