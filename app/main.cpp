#include "command_line.h"
#include "frmMain.h"
#include "images.h"

#include "capture/frmDesktop.h"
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

void print(FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
}

// A script reads Kavri's own lines on its error stream, and only those:
// Qt's notes stay out of it, its fatal errors do not.
void keepQtNotesQuiet(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtFatalMsg || type == QtCriticalMsg)
        print(stderr, message + "\n");
}

int runWindow(QApplication& app)
{
    QApplication::setWindowIcon(Images::programIcon());
    Runtime::LoadQtTranslations();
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

}  // namespace

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const bool commandLine = CommandLine::wanted(arguments);
    CommandLine::Options options;
    if (commandLine) {
        options = CommandLine::parse(arguments);
        if (!options.error.isEmpty()) {
            print(stderr, "Kavri: " + options.error + "\n" + CommandLine::usage());
            return CommandLine::kBadUsage;
        }
        if (options.help || options.version) {
            print(stdout, options.help ? CommandLine::usage() : CommandLine::versionLine() + "\n");
            return CommandLine::kSuccess;
        }
    }
    if (!hasDisplay()) {
        print(stderr, "Kavri needs a display: neither DISPLAY nor WAYLAND_DISPLAY is set.\n");
        return CommandLine::kFailure;
    }
    if (commandLine)
        qInstallMessageHandler(keepQtNotesQuiet);
    QApplication app(argc, argv);
    if (commandLine)
        return CommandLine::run(options);
    const QString unavailable = platformUnavailableReason();
    if (!unavailable.isEmpty()) {
        print(stderr, unavailable + "\n");
        return CommandLine::kFailure;
    }
    return runWindow(app);
}
