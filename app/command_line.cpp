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

// A given rectangle must lie wholly on the screen: parts beyond it would
// come out black, a picture of nothing the user meant.
QString regionOffScreen(const Capture::Request& request, QSize screen)
{
    if (request.target != Target::Area)
        return QString();
    const Rect& r = request.area;
    if (QRect(QPoint(0, 0), screen).contains(QRect(r.Left, r.Top, r.width(), r.height())))
        return QString();
    return QString("--region=%1,%2,%3,%4 is not wholly on the screen, which is %5x%6 pixels")
        .arg(r.Left)
        .arg(r.Top)
        .arg(r.width())
        .arg(r.height())
        .arg(screen.width())
        .arg(screen.height());
}

QString withReason(const QString& what, const QString& reason)
{
    return reason.isEmpty() ? what : what + " (" + reason + ")";
}

// The monitor --screen asks for, as the area to capture; an empty text when
// found, else the message and the exit status.
struct ScreenArea {
    Rect area;
    QString error;
    int status = kSuccess;
};

Rect rectOf(const QRect& r) { return Rect{r.left(), r.top(), r.right() + 1, r.bottom() + 1}; }

// The monitor of the name the window system gives it.
ScreenArea monitorNamed(const QString& name, const PlatformParts& platform)
{
    const QList<QRect> monitors = platform.screen.monitors();
    const QStringList names = platform.screen.monitorNames();
    if (names.size() == monitors.size())
        for (int i = 0; i < names.size(); ++i)
            if (names[i] == name)
                return {rectOf(monitors[i]), QString(), kSuccess};
    QStringList known;
    for (const QString& n : names)
        if (!n.isEmpty())
            known << n;
    if (known.isEmpty() || names.size() != monitors.size())
        return {{},
            QString("--screen=%1: this desktop does not name its monitors; give --screen=N (0 to %2)")
                .arg(name)
                .arg(monitors.size() - 1),
            kBadUsage};
    return {{},
        QString("--screen=%1: there is no monitor of that name; they are %2").arg(name, known.join(", ")),
        kBadUsage};
}

ScreenArea screenArea(const ScreenChoice& choice, const PlatformParts& platform)
{
    if (!choice.name.isEmpty())
        return monitorNamed(choice.name, platform);
    const QList<QRect> monitors = platform.screen.monitors();
    std::optional<QRect> chosen;
    if (choice.number) {
        if (*choice.number >= monitors.size())
            return {{},
                QString("--screen=%1: there is no such monitor; the monitors are 0 to %2")
                    .arg(*choice.number)
                    .arg(monitors.size() - 1),
                kBadUsage};
        chosen = monitors[*choice.number];
    } else {
        if (!platform.windows.pointerKnown())
            return {{}, "this desktop does not tell where the pointer is; give --screen=N", kFailure};
        const QPoint pointer = platform.windows.pointerPos();
        for (const QRect& m : monitors)
            if (m.contains(pointer))
                chosen = m;
        if (!chosen)
            return {{}, "the pointer is on no monitor; give --screen=N", kFailure};
    }
    return {rectOf(*chosen), QString(), kSuccess};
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

int fail(const QString& line)
{
    print(stderr, "Kavri: " + line + "\n");
    return kFailure;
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

// The run itself; what became of it goes to the outcome as well.
int takeAndWrite(
    const Options& o, const PlatformParts& platform, Capture::AreaChooser chooser, Outcome& outcome)
{
    const auto failed = [&outcome](const QString& line, int status = kFailure) {
        outcome.failure = line;
        print(stderr, "Kavri: " + line + "\n");
        return status;
    };
    Capture::Request request = o.request;
    if (o.screen.wanted) {
        const ScreenArea chosen = screenArea(o.screen, platform);
        if (!chosen.error.isEmpty())
            return failed(chosen.error, chosen.status);
        request.area = chosen.area;
    }
    const QString offScreen = regionOffScreen(request, platform.screen.screenSize());
    if (!offScreen.isEmpty())
        return failed(offScreen, kBadUsage);
    Runtime::Result<std::unique_ptr<OutputDestination>> opened = openDestination(o);
    if (opened.failed())
        return failed(opened.failure().message);
    const std::unique_ptr<OutputDestination> destination = std::move(opened).value();
    std::optional<ReadingInto> reading;
    if (destination && writtenWhileRead(request))
        reading.emplace(platform.screen, *destination);
    const PlatformParts parts{
        reading ? *reading : platform.screen, platform.windows, platform.clipboard, platform.waiting};
    const Capture::Result result = capture(request, parts, std::move(chooser));
    outcome.cancelled = result.taken.cancelled();
    if (result.taken.cancelled())
        return failed("the selection was abandoned; nothing was written");
    if (result.taken.failed())
        return failed(result.taken.failure().message);
    const Capture::Picture& shot = *result.taken;
    if (shot.image.isNull())
        return failed("the rectangle is empty; nothing was written");
    if (!shot.note.isEmpty())
        print(stderr, "Kavri: " + shot.note + "\n");
    if (destination) {
        const Runtime::Result<QString> written = destination->finish(shot.image);
        if (written.failed())
            return failed(written.failure().message);
        // Scripts read the new file's name.
        if (o.destination == Destination::Folder)
            print(stdout, *written + "\n");
        if (!written->isEmpty())
            outcome.file = QFileInfo(*written).absoluteFilePath();
    }
    outcome.picture = shot.image;
    outcome.toStandardOutput = o.destination == Destination::StandardOutput;
    if (o.clipboard || o.output.isEmpty()) {
        if (const Runtime::Status copied = platform.clipboard.setClipboardImage(shot.image); !copied)
            return failed(
                withReason("the clipboard did not take the picture", addedReason(copied.failure())));
        if (const Runtime::Status kept = platform.clipboard.keepClipboard(); !kept)
            return failed(withReason("the picture could not be kept on the clipboard after Kavri ends",
                addedReason(kept.failure())));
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
        if (const QString missed = notifier(outcome); !missed.isEmpty())
            print(stderr, "Kavri: no notification was shown: " + missed + "\n");
    return outcome.status;
}

}  // namespace CommandLine
