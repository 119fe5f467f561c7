#include "command_line.h"
#include "while_reading.h"

#include "capture/session.h"
#include "files/converter.h"
#include "files/files.h"
#include "platform/platform.h"
#include "runtime/errors.h"
#include "runtime/file_names.h"
#include "runtime/file_writing.h"
#include "runtime/pictures.h"
#include "runtime/png_encoder.h"
#include "runtime/program.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Writes all of the bytes to standard output.
bool writeToStandardOutput(const QByteArray& bytes)
{
    std::fflush(stdout);
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// morvel beside Kavri at the quality asked, waited for.
PictureFile::Jpeg jpegAt(int quality) { return {converterBesideKavri(), {QString("-Q%1").arg(quality)}, {}}; }

// The picture's file by its format.
Runtime::Status writeFile(const QImage& picture, const QString& path, PictureFile::Format format, int quality,
    Runtime::Writing writing = Runtime::Writing::Whole)
{
    return PictureFile::write(picture, path, format, jpegAt(quality), writing);
}

// Where a picture for standard output or a folder is made before it is
// handed on: a memory file, or a new file of the folder (opened once, so
// that swapping it meanwhile changes nothing), which takes a free name
// only once complete. Nothing of it stays on a disk or in a shared folder
// when the run ends early.
struct Landing {
    Runtime::UniqueFd memory;  // standard output's
    Runtime::UniqueFd folder;
    std::optional<Runtime::NewFileInFolder> inFolder;
    QString failure;

    int descriptor() const { return inFolder ? inFolder->descriptor() : memory.get(); }
    QString name() const { return descriptor() >= 0 ? Runtime::inheritedFileName(descriptor()) : QString(); }
};

// Kavri_YYYYMMDD_HHMMSS.png, or with _2, _3 ... when that name is taken;
// the time is the one of the first name asked for.
std::function<QByteArray(int)> namesFromTheTime(const QString& extension)
{
    return [extension, stem = QString()](int n) mutable {
        if (stem.isEmpty() || n == 1)
            stem = "Kavri_" + QDateTime::currentDateTime().toString("yyyyMMdd_HHmmss");
        return QFile::encodeName(n == 1 ? QString("%1.%2").arg(stem, extension)
                                        : QString("%1_%2.%3").arg(stem).arg(n).arg(extension));
    };
}

bool landedBytes(const Landing& landing, QByteArray& bytes)
{
    struct stat made = {};
    if (::fstat(landing.memory.get(), &made) != 0)
        return false;
    bytes.resize(qsizetype(made.st_size));
    return ::pread(landing.memory.get(), bytes.data(), size_t(bytes.size()), 0) == bytes.size();
}

// morvel is handed names through Qt, which passes on only UTF-8: a JPEG
// for a name with other bytes is made in memory, then written under the
// name's own bytes.
bool jpegByBytes(const Options& o)
{
    return o.destination == Destination::File &&
        PictureFile::formatOfName(o.output) == PictureFile::Format::Jpeg && !Runtime::qtReaches(o.output);
}

Runtime::Status writeJpegByBytes(
    const QImage& picture, const Options& o, Module2::JpegWhileReading* jpegBegun, const Landing& landing)
{
    if (const Runtime::Status made = jpegBegun ? jpegBegun->finish()
                                               : writeFile(picture, landing.name(), PictureFile::Format::Jpeg,
                                                     o.quality, Runtime::Writing::Scratch);
        made.failed())
        return made;
    QByteArray bytes;
    if (!landedBytes(landing, bytes))
        return Runtime::Failure::of(Runtime::errPathFileAccess);
    return Runtime::statusOf([&] {
        Runtime::WriteWholeFile(
            o.output, [&](QFileDevice& file) { return file.write(bytes) == bytes.size(); });
    });
}

// The picture on standard output: PNG straight from memory; the other
// formats through their file writers (JPEG is morvel's) into the private
// folder, then copied; a JPEG begun there while the picture was read is
// finished instead.
QString writeStandardOutput(const QImage& picture, PictureFile::Format format, int quality,
    Module2::JpegWhileReading* jpegBegun, const Landing& landing)
{
    QByteArray bytes;
    if (format == PictureFile::Format::Png) {
        bytes = Runtime::EncodePng(picture);
        if (bytes.isEmpty())
            return Runtime::errorText(Runtime::errOutOfMemory);
    } else {
        if (const Runtime::Status written = jpegBegun
                ? jpegBegun->finish()
                : writeFile(picture, landing.name(), format, quality, Runtime::Writing::Scratch);
            written.failed())
            return written.failure().message;
        if (!landedBytes(landing, bytes))
            return Runtime::errorText(Runtime::errPathFileAccess);
    }
    return writeToStandardOutput(bytes) ? QString() : QString("standard output: %1").arg(strerror(errno));
}

QString extensionOf(PictureFile::Format format)
{
    switch (format) {
    case PictureFile::Format::Bmp: return "bmp";
    case PictureFile::Format::Jpeg: return "jpg";
    case PictureFile::Format::Png: break;
    }
    return "png";
}

// The format of the file --output asks for, if any.
std::optional<PictureFile::Format> outputFormat(const Options& o)
{
    switch (o.destination) {
    case Destination::None: break;
    case Destination::File: return PictureFile::formatOfName(o.output);
    case Destination::StandardOutput:
    case Destination::Folder: return o.format.value_or(PictureFile::Format::Png);
    }
    return std::nullopt;
}

// The new file in the folder, for the notification; one run makes one.
QString newFileInFolder;

// Prints the new file's path, as scripts read it.
void tellNewFile(const QString& path)
{
    newFileInFolder = path;
    print(stdout, path + "\n");
}

// Writes the picture as a new file in the folder and prints its path; a
// JPEG begun while the picture was read is finished instead.
QString writeIntoFolder(
    const QImage& picture, const Options& o, Module2::JpegWhileReading* jpegBegun, Landing& landing)
{
    const Runtime::Status written = jpegBegun
        ? jpegBegun->finish()
        : writeFile(picture, landing.name(), *outputFormat(o), o.quality, Runtime::Writing::Scratch);
    if (written.failed())
        return QString("%1: %2").arg(o.output, written.failure().message);
    try {
        const QByteArray name = landing.inFolder->finish();
        tellNewFile(QDir(o.output).filePath(QFile::decodeName(name)));
    } catch (const Runtime::RuntimeError& e) {
        return QString("%1: %2").arg(o.output, e.message());
    }
    return QString();
}

// Standard output's BMP or JPEG goes into a memory file first; a folder's
// picture into a new file of the folder. `failure` says why not.
void prepareLanding(const Options& o, Landing& landing)
{
    if ((o.destination == Destination::StandardOutput && outputFormat(o) != PictureFile::Format::Png) ||
        jpegByBytes(o)) {
        landing.memory.reset(::memfd_create("kavri-output", MFD_CLOEXEC));
        if (!landing.memory)
            landing.failure = Runtime::errorText(Runtime::errOutOfMemory);
        return;
    }
    if (o.destination != Destination::Folder)
        return;
    landing.folder.reset(
        ::open(Runtime::fileNameBytes(o.output).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    try {
        if (!landing.folder)
            Runtime::raise(Runtime::errorNumberOfSystemError(errno));
        landing.inFolder.emplace(landing.folder.get(), namesFromTheTime(extensionOf(*outputFormat(o))));
    } catch (const Runtime::RuntimeError& e) {
        landing.failure = QString("%1: %2").arg(o.output, e.message());
    }
}

// The file a JPEG may be begun in while the screen is read: the one
// --output names, or the landing's.
QString jpegFileFor(const Options& o, const Landing& landing)
{
    if (outputFormat(o) != PictureFile::Format::Jpeg)
        return QString();
    return o.destination == Destination::File && !jpegByBytes(o) ? o.output : landing.name();
}

// Writes the picture where --output says; an empty text, else what failed.
// A JPEG begun while the picture was read is finished instead.
QString writeOutput(
    const QImage& picture, const Options& o, Module2::JpegWhileReading* jpegBegun, Landing& landing)
{
    switch (o.destination) {
    case Destination::None: break;
    case Destination::StandardOutput:
        return writeStandardOutput(picture, *outputFormat(o), o.quality, jpegBegun, landing);
    case Destination::Folder: return writeIntoFolder(picture, o, jpegBegun, landing);
    case Destination::File:
        if (const Runtime::Status written = jpegByBytes(o) ? writeJpegByBytes(picture, o, jpegBegun, landing)
                : jpegBegun                                ? jpegBegun->finish()
                            : writeFile(picture, o.output, *outputFormat(o), o.quality);
            written.failed())
            return QString("%1: %2").arg(o.output, written.failure().message);
        break;
    }
    return QString();
}

// A rectangle or a window chosen on the overlay: cut from the frozen
// screen once the user has chosen.
bool chosenOnTheFrozenScreen(Target target)
{
    return target == Target::ChosenArea || target == Target::PickedWindow;
}

// The screen reader that begins a JPEG while it reads, where it has a
// file to be made in; none when the picture is drawn on (the arrow) or cut
// from a frozen screen afterwards.
ScreenReader& readerFor(
    const Capture::Request& request, const QString& jpegFile, ScreenReader& screen, WhileReading& jpeg)
{
    if (request.pointer || chosenOnTheFrozenScreen(request.target) || jpegFile.isEmpty())
        return screen;
    return jpeg;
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
    // A JPEG file is converted while the screen is read, unless the picture
    // is drawn on (the arrow) or cut from a frozen screen afterwards.
    Landing landing;
    prepareLanding(o, landing);
    if (!landing.failure.isEmpty())
        return failed(landing.failure);
    const QString jpegFile = jpegFileFor(o, landing);
    WhileReading jpegReader(platform.screen, [&o, &jpegFile] {
        const PictureFile::Jpeg jpeg = jpegAt(o.quality);
        return std::make_unique<Module2::JpegWhileReading>(jpeg.converter, jpegFile, jpeg.options);
    });
    const PlatformParts parts{readerFor(request, jpegFile, platform.screen, jpegReader), platform.windows,
        platform.clipboard, platform.waiting};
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
    if (const QString failure = writeOutput(shot.image, o, jpegReader.workOn(shot.image), landing);
        !failure.isEmpty())
        return failed(failure);
    outcome.picture = shot.image;
    if (o.destination == Destination::File)
        outcome.file = QFileInfo(o.output).absoluteFilePath();
    else if (o.destination == Destination::Folder)
        outcome.file = QFileInfo(newFileInFolder).absoluteFilePath();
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
