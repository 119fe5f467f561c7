#include "command_line.h"
#include "destination.h"

#include "capture/session.h"
#include "platform/platform.h"
#include "runtime/file_names.h"
#include "runtime/program.h"

#include <QEventLoop>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace CommandLine {

namespace {

using Capture::Target;

using Runtime::Failure;

// What the user's words ask wrongly of this screen: the run ends with
// kBadUsage.
Failure badUsage(const QString& text) { return {Runtime::errInvalidArgument, text}; }

int exitStatusOf(const Failure& failure)
{
    return failure.number == Runtime::errInvalidArgument ? kBadUsage : kFailure;
}

// A given rectangle must lie wholly on the screen: parts beyond it would
// come out black, a picture of nothing the user meant.
Runtime::Status onTheScreen(const Capture::Request& request, QSize screen)
{
    const Rect& r = request.area;
    if (request.target != Target::Area ||
        QRect(QPoint(0, 0), screen).contains(QRect(r.Left, r.Top, r.width(), r.height())))
        return Runtime::succeeded();
    return badUsage(QString("--region=%1,%2,%3,%4 is not wholly on the screen, which is %5x%6 pixels")
                        .arg(r.Left)
                        .arg(r.Top)
                        .arg(r.width())
                        .arg(r.height())
                        .arg(screen.width())
                        .arg(screen.height()));
}

QString withReason(const QString& what, const QString& reason)
{
    return reason.isEmpty() ? what : what + " (" + reason + ")";
}

Rect rectOf(const QRect& r) { return Rect{r.left(), r.top(), r.right() + 1, r.bottom() + 1}; }

// The monitor of the name the window system gives it.
Runtime::Result<Rect> monitorNamed(const QString& name, const PlatformParts& platform)
{
    const QList<QRect> monitors = platform.screen.monitors();
    const QStringList names = platform.screen.monitorNames();
    if (names.size() == monitors.size())
        for (int i = 0; i < names.size(); ++i)
            if (names[i] == name)
                return rectOf(monitors[i]);
    QStringList known;
    for (const QString& n : names)
        if (!n.isEmpty())
            known << n;
    if (known.isEmpty() || names.size() != monitors.size())
        return badUsage(
            QString("--screen=%1: this desktop does not name its monitors; give --screen=N (0 to %2)")
                .arg(name)
                .arg(monitors.size() - 1));
    return badUsage(
        QString("--screen=%1: there is no monitor of that name; they are %2").arg(name, known.join(", ")));
}

// The monitor --screen asks for, as the area to capture.
Runtime::Result<Rect> screenArea(const ScreenChoice& choice, const PlatformParts& platform)
{
    if (!choice.name.isEmpty())
        return monitorNamed(choice.name, platform);
    const QList<QRect> monitors = platform.screen.monitors();
    std::optional<QRect> chosen;
    if (choice.number) {
        if (*choice.number >= monitors.size())
            return badUsage(QString("--screen=%1: there is no such monitor; the monitors are 0 to %2")
                                .arg(*choice.number)
                                .arg(monitors.size() - 1));
        chosen = monitors[*choice.number];
    } else {
        if (!platform.windows.pointerKnown())
            return Failure{0, "this desktop does not tell where the pointer is; give --screen=N"};
        const QPoint pointer = platform.windows.pointerPos();
        for (const QRect& m : monitors)
            if (m.contains(pointer))
                chosen = m;
        if (!chosen)
            return Failure{0, "the pointer is on no monitor; give --screen=N"};
    }
    return rectOf(*chosen);
}

// A rectangle or a window chosen on the overlay: cut from the frozen
// screen once the user has chosen.
bool chosenOnTheFrozenScreen(Target target)
{
    return target == Target::ChosenArea || target == Target::PickedWindow;
}

// Whether the destination may take the rows as the screen is read: not
// when the picture is drawn on (the arrow) or cut from a frozen screen
// afterwards.
bool writtenWhileRead(const Capture::Request& request)
{
    return !request.pointer && !chosenOnTheFrozenScreen(request.target);
}

// Takes the picture as the request says, running events while it waits.
Capture::Result capture(
    const Capture::Request& request, const PlatformParts& platform, Capture::AreaChooser chooser)
{
    std::optional<Capture::Result> result;
    QEventLoop loop;
    Capture::Session session(platform, std::move(chooser));
    session.start(request, [&](const Capture::Result& r) {
        result = r;
        loop.quit();
    });
    if (!result)
        loop.exec();
    return *result;
}

}  // namespace

void say(const QString& line) { print(stderr, "Kavri: " + line + "\n"); }

int fail(const QString& line, int status)
{
    say(line);
    return status;
}

void print(FILE* stream, const QString& text)
{
    // Names keep the bytes the user gave.
    std::fputs(Runtime::fileNameBytes(text).constData(), stream);
    std::fflush(stream);
}

QString versionLine()
{
    return QString("Kavri %1.%2.%3")
        .arg(Runtime::AppMajor())
        .arg(Runtime::AppMinor())
        .arg(Runtime::AppRevision());
}

bool readsOnlyTheScreen(const Options& o)
{
    return o.destination != Destination::None && !o.clipboard && !chosenOnTheFrozenScreen(o.request.target);
}

void end(int status)
{
    std::fflush(nullptr);
    std::_Exit(status);
}

namespace {

// The request, with the monitor --screen names, checked against the
// screen.
Runtime::Result<Capture::Request> requestOn(const Options& o, const PlatformParts& platform)
{
    Capture::Request request = o.request;
    if (o.screen.wanted) {
        const Runtime::Result<Rect> chosen = screenArea(o.screen, platform);
        if (chosen.failed())
            return chosen.failure();
        request.area = *chosen;
    }
    if (const Runtime::Status shown = onTheScreen(request, platform.screen.screenSize()); shown.failed())
        return shown.failure();
    return request;
}

// Takes the picture, handing its rows to the destination as the screen
// is read where it may take them.
Runtime::Result<Capture::Picture> take(const Capture::Request& request, const PlatformParts& platform,
    OutputDestination* destination, Capture::AreaChooser chooser)
{
    std::optional<ReadingInto> reading;
    if (destination && writtenWhileRead(request))
        reading.emplace(platform.screen, *destination);
    const PlatformParts parts{
        reading ? *reading : platform.screen, platform.windows, platform.clipboard, platform.waiting};
    Capture::Result result = capture(request, parts, std::move(chooser));
    if (result.taken.ok() && result.taken->image.isNull())
        return Failure{0, "the rectangle is empty; nothing was written"};
    return std::move(result.taken);
}

// On the clipboard, and kept there after the end.
Runtime::Status putOnClipboard(Clipboard& clipboard, const QImage& picture)
{
    if (const Runtime::Status copied = clipboard.setClipboardImage(picture); !copied)
        return Failure{copied.failure().number,
            withReason("the clipboard did not take the picture", addedReason(copied.failure()))};
    if (const Runtime::Status kept = clipboard.keepClipboard(); !kept)
        return Failure{kept.failure().number,
            withReason("the picture could not be kept on the clipboard after Kavri ends",
                addedReason(kept.failure()))};
    return Runtime::succeeded();
}

// The run itself; what became of it goes to the outcome as well.
int takeAndWrite(
    const Options& o, const PlatformParts& platform, Capture::AreaChooser chooser, Outcome& outcome)
{
    const auto failed = [&outcome](const QString& line, int status = kFailure) {
        outcome.failure = line;
        return fail(line, status);
    };
    const Runtime::Result<Capture::Request> request = requestOn(o, platform);
    if (request.failed())
        return failed(request.failure().message, exitStatusOf(request.failure()));
    Runtime::Result<std::unique_ptr<OutputDestination>> opened = openDestination(o);
    if (opened.failed())
        return failed(opened.failure().message);
    const std::unique_ptr<OutputDestination> destination = std::move(opened).value();
    const Runtime::Result<Capture::Picture> shot =
        take(*request, platform, destination.get(), std::move(chooser));
    outcome.cancelled = shot.cancelled();
    if (shot.cancelled())
        return failed("the selection was abandoned; nothing was written");
    if (shot.failed())
        return failed(shot.failure().message);
    if (!shot->note.isEmpty())
        say(shot->note);
    if (destination) {
        const Runtime::Result<QString> written = destination->finish(shot->image);
        if (written.failed())
            return failed(written.failure().message);
        // Scripts read the new file's name.
        if (o.destination == Destination::Folder)
            print(stdout, *written + "\n");
        if (!written->isEmpty())
            outcome.file = QFileInfo(*written).absoluteFilePath();
    }
    outcome.picture = shot->image;
    outcome.toStandardOutput = o.destination == Destination::StandardOutput;
    if (o.clipboard || o.output.isEmpty()) {
        if (const Runtime::Status copied = putOnClipboard(platform.clipboard, shot->image); copied.failed())
            return failed(copied.failure().message);
        outcome.onClipboard = true;
    }
    return kSuccess;
}

}  // namespace

int run(
    const Options& o, const PlatformParts& platform, Capture::AreaChooser chooser, const Notifier& notifier)
{
    Outcome outcome;
    outcome.status = takeAndWrite(o, platform, std::move(chooser), outcome);
    // Esc is the user's own doing: nothing to tell.
    if (o.notify && notifier && !outcome.cancelled)
        if (const Runtime::Status told = notifier(outcome); told.failed())
            say("no notification was shown: " + told.failure().message);
    return outcome.status;
}

}  // namespace CommandLine
