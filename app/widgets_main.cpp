// The widgets part's run (see widgets_part.h): Qt's whole platform, then
// the windowed program or a command line that needs more than the screen.
#include "command_line.h"
#include "frmMain.h"
#include "images.h"
#include "widgets_part.h"

#include "capture/frmDesktop.h"
#include "platform/platform.h"
#include "runtime/translations.h"

#include <QApplication>
#include <type_traits>

namespace {

int runWindow(QApplication& app, const PlatformParts& platform)
{
    QApplication::setWindowIcon(Images::programIcon());
    Runtime::LoadQtTranslations();
    int status = 0;
    {
        frmMain form(platform);
        form.Form_Load();
        form.showPlaced();
        status = app.exec();
    }
    // The last capture stays pasteable after we end.
    (void)platform.clipboard.keepClipboard();
    frmDesktop::Unload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return status;
}

}  // namespace

extern "C" int kavriRunWithWidgets(int& argc, char** argv, const CommandLine::Options* commandLine)
{
    static_assert(std::is_same_v<decltype(kavriRunWithWidgets), WidgetsRun>);
    // A Wayland session gets Qt's Wayland windows, X11 where Qt has none.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "wayland;xcb");
    QApplication app(argc, argv);
    const Runtime::Result<std::unique_ptr<Platform>> composed = Platform::compose();
    if (commandLine) {
        if (!composed)
            CommandLine::end(CommandLine::fail(composed.failure().message));
        const PlatformParts parts = (*composed)->parts();
        CommandLine::end(
            CommandLine::run(*commandLine, parts, frmDesktop::chooserOn({parts.windows, parts.waiting})));
    }
    if (!composed) {
        CommandLine::print(stderr, composed.failure().message + "\n");
        return CommandLine::kFailure;
    }
    return runWindow(app, (*composed)->parts());
}
