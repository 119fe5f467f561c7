#include "command_line.h"
#include "frmMain.h"
#include "images.h"
#include "notification.h"

#include "capture/frmDesktop.h"
#include "platform/clipboard_holder.h"
#include "platform/platform.h"
#include "runtime/file_names.h"
#include "runtime/last_region.h"
#include "runtime/translations.h"

#include <QApplication>
#include <QCoreApplication>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Opens /dev/null on each closed standard descriptor, before anything else
// takes the number: a closed standard output would otherwise become the X
// connection or a picture file, and our lines would be written into it.
// Whether standard output was closed.
bool keepStandardDescriptorsOpen()
{
    bool outputClosed = false;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        outputClosed |= fd == STDOUT_FILENO;
        if (::open("/dev/null", O_RDWR) != fd)
            std::_Exit(CommandLine::kFailure);
    }
    return outputClosed;
}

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

// What standard input holds, up to one byte more than a geometry may take.
QByteArray standardInput()
{
    QByteArray input;
    char buffer[1024];
    while (input.size() <= CommandLine::kMostInput) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        input.append(buffer, n);
    }
    return input;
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

// Qt's whole platform, then the windowed program or a command line that
// needs more than the screen.
int runWithQtPlatform(int& argc, char** argv, const CommandLine::Options* commandLine)
{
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

}  // namespace

int main(int argc, char* argv[])
{
    const bool outputClosed = keepStandardDescriptorsOpen();
    if (ClipboardHolder::wanted(argc, argv))
        return ClipboardHolder::run(argc, argv);
    if (Notification::senderWanted(argc, argv))
        return Notification::runSender(argc, argv);
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << Runtime::fileNameFrom(argv[i]);  // a name's bytes kept, UTF-8 or not
    const bool commandLine = CommandLine::wanted(arguments);
    CommandLine::Options options;
    if (commandLine) {
        options = CommandLine::parse(arguments);
        if (options.error.isEmpty() && (options.help || options.version)) {
            CommandLine::print(
                stdout, options.help ? CommandLine::usage() : CommandLine::versionLine() + "\n");
            return CommandLine::kSuccess;
        }
        if (options.error.isEmpty())
            options.error = CommandLine::terminalError(options, isatty(STDOUT_FILENO));
        if (options.error.isEmpty() && options.regionFromInput)
            CommandLine::takeRegionFromInput(options, standardInput());
        if (options.error.isEmpty() && options.regionFromLast)
            CommandLine::takeLastRegion(options, Runtime::lastRegion());
        if (!options.error.isEmpty()) {
            CommandLine::print(stderr, "Kavri: " + options.error + "\n" + CommandLine::usageHint() + "\n");
            return CommandLine::kBadUsage;
        }
        if (outputClosed && options.destination == CommandLine::Destination::StandardOutput)
            return CommandLine::fail(QString("standard output: %1").arg(std::strerror(EBADF)));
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
                CommandLine::end(
                    CommandLine::run(options, screenOnly->parts(), {}, Notification::notifier()));
            }
    }
    if (const QString unreachable = unreachableDisplay(); !unreachable.isEmpty()) {
        CommandLine::print(stderr, unreachable + "\n");
        return CommandLine::kFailure;
    }
    return runWithQtPlatform(argc, argv, commandLine ? &options : nullptr);
}
