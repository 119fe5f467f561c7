#include "command_line.h"
#include "frmMain.h"
#include "images.h"

#include "capture/frmDesktop.h"
#include "platform/clipboard_holder.h"
#include "platform/platform.h"
#include "runtime/translations.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

namespace {

bool hasDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

// A script reads Kavri's own lines on its error stream, and only those:
// Qt's notes stay out of it, its fatal errors do not.
void keepQtNotesQuiet(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtFatalMsg || type == QtCriticalMsg)
        CommandLine::print(stderr, message + "\n");
}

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

// Everything is written and the clipboard is in safe hands: a script or
// hotkey waiting for us gains nothing from Qt's teardown, which reads the
// font folders (40 ms on a 4K screen's run).
[[noreturn]] void endCommandLine(int status)
{
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

int main(int argc, char* argv[])
{
    if (ClipboardHolder::wanted(argc, argv))
        return ClipboardHolder::run(argc, argv);
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const bool commandLine = CommandLine::wanted(arguments);
    CommandLine::Options options;
    if (commandLine) {
        options = CommandLine::parse(arguments);
        if (!options.error.isEmpty()) {
            CommandLine::print(stderr, "Kavri: " + options.error + "\n" + CommandLine::usage());
            return CommandLine::kBadUsage;
        }
        if (options.help || options.version) {
            CommandLine::print(
                stdout, options.help ? CommandLine::usage() : CommandLine::versionLine() + "\n");
            return CommandLine::kSuccess;
        }
    }
    if (!hasDisplay()) {
        CommandLine::print(stderr, "Kavri needs a display: neither DISPLAY nor WAYLAND_DISPLAY is set.\n");
        return CommandLine::kFailure;
    }
    if (commandLine) {
        qInstallMessageHandler(keepQtNotesQuiet);
        // A run that only reads the screen into a file skips Qt's platform
        // plugin and its start (a tenth of a 4K screen's run).
        if (CommandLine::readsOnlyTheScreen(options))
            if (const std::unique_ptr<Platform> screenOnly = Platform::composeScreenReading()) {
                QCoreApplication app(argc, argv);
                endCommandLine(CommandLine::run(options, screenOnly->parts()));
            }
    }
    // A Wayland session gets Qt's Wayland windows, X11 where Qt has none.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "wayland;xcb");
    QApplication app(argc, argv);
    const Runtime::Result<std::unique_ptr<Platform>> composed = Platform::compose();
    if (commandLine)
        endCommandLine(composed ? CommandLine::run(options, (*composed)->parts())
                                : CommandLine::fail(composed.failure().message));
    if (!composed) {
        CommandLine::print(stderr, composed.failure().message + "\n");
        return CommandLine::kFailure;
    }
    return runWindow(app, (*composed)->parts());
}
