#include "command_line.h"
#include "notification.h"
#include "widgets_part.h"

#include "platform/clipboard_holder.h"
#include "platform/platform.h"
#include "runtime/file_names.h"
#include "runtime/last_region.h"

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

}  // namespace

int main(int argc, char* argv[])
{
    const bool outputClosed = keepStandardDescriptorsOpen();
    if (ClipboardHolder::wanted(argc, argv))
        return ClipboardHolder::run(argc, argv);
    if (Notification::senderWanted(argc, argv))
        return runNotificationSender(argc, argv);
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
    return runWithWidgets(argc, argv, commandLine ? &options : nullptr);
}
