#include "frmMain.h"

#include "capture/frmDesktop.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[])
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        std::fprintf(stderr, "Kavri needs an X11 display: DISPLAY is not set.\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    int status = 0;
    {
        frmMain form;
        form.Form_Load();
        form.showPlaced();
        status = app.exec();
    }
    // Windows go while the application still stands, so that the clipboard
    // can still hand the last capture to a clipboard manager at its end.
    frmDesktop::Unload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return status;
}
