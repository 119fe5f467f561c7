// The widgets part's run (see widgets_part.h): Qt's whole platform, then
// the windowed program or a command line that needs more than the screen.
#include "command_line.h"
#include "frmMain.h"
#include "notification.h"
#include "images.h"
#include "widgets_part.h"

#include "capture/frmDesktop.h"
#include "platform/platform.h"
#include "runtime/translations.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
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

// Qt's platform plugin ends the process with an abort when no window
// system answers: one that went away after our own check said it was there.
QtMessageHandler handlerBeforeStart = nullptr;

void displayLostAtStart(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg) {
        if (handlerBeforeStart)
            handlerBeforeStart(type, context, message);
        else
            std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
        return;
    }
    CommandLine::print(stderr, "Kavri cannot open the display: the window system stopped answering.\n");
    std::_Exit(CommandLine::kFailure);
}

}  // namespace

extern "C" int kavriRunWithWidgets(int& argc, char** argv, const CommandLine::Options* commandLine)
{
    static_assert(std::is_same_v<decltype(kavriRunWithWidgets), WidgetsRun>);
    // A Wayland session gets Qt's Wayland windows, X11 where Qt has none.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "wayland;xcb");
    handlerBeforeStart = qInstallMessageHandler(displayLostAtStart);
    QApplication app(argc, argv);
    qInstallMessageHandler(handlerBeforeStart);
    const Runtime::Result<std::unique_ptr<Platform>> composed = Platform::compose();
    if (commandLine) {
        if (!composed)
            CommandLine::end(CommandLine::fail(composed.failure().message));
        const PlatformParts parts = (*composed)->parts();
        CommandLine::end(CommandLine::run(*commandLine, parts,
            frmDesktop::chooserOn({parts.windows, parts.waiting}), Notification::notifier()));
    }
    if (!composed) {
        CommandLine::print(stderr, composed.failure().message + "\n");
        return CommandLine::kFailure;
    }
    return runWindow(app, (*composed)->parts());
}
