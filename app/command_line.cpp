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

std::optional<int> number(const QString& text, int low, int high)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

std::optional<Rect> region(const QString& text)
{
    const QStringList parts = text.split(',');
    if (parts.size() != 4)
        return std::nullopt;
    const auto x = number(parts[0], -1000000, 1000000), y = number(parts[1], -1000000, 1000000);
    const auto w = number(parts[2], 1, 1000000), h = number(parts[3], 1, 1000000);
    if (!x || !y || !w || !h)
        return std::nullopt;
    return Rect{*x, *y, *x + *w, *y + *h};
}

// What is wrong with a --region value that region() refuses.
QString regionProblem(const QString& text)
{
    const QStringList parts = text.split(',');
    if (parts.size() == 4) {
        const struct {
            const char* name;
            int low, high;
        } fields[] = {
            {"X", -1000000, 1000000}, {"Y", -1000000, 1000000}, {"W", 1, 1000000}, {"H", 1, 1000000}};
        for (int i = 0; i < 4; ++i) {
            if (number(parts[i], fields[i].low, fields[i].high))
                continue;
            static const QRegularExpression digits("^\\s*[+-]?\\d+\\s*$");
            const bool whole = digits.match(parts[i]).hasMatch();
            return QString("%1 %2 %3: give %4 from %5 to %6")
                .arg(fields[i].name, parts[i], whole ? "is out of range" : "is not a whole number",
                    i < 2 ? "X and Y" : "a width and height")
                .arg(fields[i].low)
                .arg(fields[i].high);
        }
    }
    return "give X,Y,W,H with a width and height of at least 1";
}

// Options that take a value, as --opt=V or --opt V.
const QStringList kValued = {"--delay", "--output", "--quality", "--format"};

bool isScreenNumber(const QString& text) { return number(text, 0, 999).has_value(); }

void setMode(Options& o, Target target, const QString& option)
{
    if (o.modeGiven)
        o.error =
            QString("%1: only one of --desktop, --window, --region and --screen may be given").arg(option);
    o.modeGiven = true;
    o.request.target = target;
}

void takeScreen(Options& o, const std::optional<QString>& value)
{
    setMode(o, Target::Area, "--screen");
    o.screen.wanted = true;
    if (!value)
        return;
    o.screen.number = number(*value, 0, 999);
    if (!o.screen.number)
        o.error = "--screen: give a monitor number from 0, or --screen alone for the one under the pointer";
}

bool isFolder(const QString& name)
{
    struct stat info = {};
    return ::stat(Runtime::fileNameBytes(name).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

void takeOutput(Options& o, const QString& value)
{
    o.output = value;
    if (value.isEmpty())
        o.error = "--output: give a file name, a folder, or - for standard output";
    else if (value == "-")
        o.destination = Destination::StandardOutput;
    else if (value.endsWith('/') || isFolder(value))
        o.destination = Destination::Folder;
    else if (PictureFile::formatOfName(value))
        o.destination = Destination::File;
    else
        o.error = "--output: the name must end in .png, .bmp, .jpg or .jpeg, or be a folder or -";
}

void takeFormat(Options& o, const QString& value)
{
    using PictureFile::Format;
    const QString name = value.toLower();
    if (name == "png")
        o.format = Format::Png;
    else if (name == "bmp")
        o.format = Format::Bmp;
    else if (name == "jpg" || name == "jpeg")
        o.format = Format::Jpeg;
    else
        o.error = "--format: give png, bmp or jpg";
}

// --format names the format where no file name does; a file's own
// extension may not say otherwise.
void checkFormat(Options& o)
{
    if (!o.format || !o.error.isEmpty())
        return;
    if (o.destination == Destination::None)
        o.error = "--format: give --output=- or a folder with it";
    else if (o.destination == Destination::File && PictureFile::formatOfName(o.output) != o.format)
        o.error = QString("--format: %1 names another format").arg(o.output);
}

void takeOption(Options& o, const QString& name, const std::optional<QString>& value)
{
    if (name == "--desktop" || name == "--window" || (name == "--region" && !value)) {
        setMode(o,
            name == "--desktop"      ? Target::Desktop
                : name == "--window" ? Target::ActiveWindow
                                     : Target::ChosenArea,
            name);
    } else if (name == "--region") {
        setMode(o, Target::Area, name);
        if (const auto r = region(*value))
            o.request.area = *r;
        else
            o.error = "--region: " + regionProblem(*value);
    } else if (name == "--delay") {
        if (const auto ms = number(*value, 1, 65535))
            o.request.delayMs = *ms;
        else
            o.error = "--delay: give milliseconds from 1 to 65535";
    } else if (name == "--quality") {
        if (const auto q = number(*value, 0, 100))
            o.quality = *q;
        else
            o.error = "--quality: give a number from 0 to 100";
    } else if (name == "--screen") {
        takeScreen(o, value);
    } else if (name == "--output") {
        takeOutput(o, *value);
    } else if (name == "--format") {
        takeFormat(o, *value);
    } else if (name == "--pointer") {
        o.request.pointer = true;
    } else if (name == "--clipboard") {
        o.clipboard = true;
    } else if (name == "--help") {
        o.help = true;
    } else if (name == "--version") {
        o.version = true;
    } else {
        o.error = QString("unknown option: %1").arg(name);
    }
}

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

ScreenArea screenArea(const ScreenChoice& choice, const PlatformParts& platform)
{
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
    return {
        Rect{chosen->left(), chosen->top(), chosen->right() + 1, chosen->bottom() + 1}, QString(), kSuccess};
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
        print(stdout, QDir(o.output).filePath(QFile::decodeName(name)) + "\n");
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

// The screen reader that begins a JPEG while it reads, where it has a
// file to be made in; none when the picture is drawn on (the arrow) or cut
// from a frozen screen afterwards.
ScreenReader& readerFor(
    const Capture::Request& request, const QString& jpegFile, ScreenReader& screen, WhileReading& jpeg)
{
    if (request.pointer || request.target == Target::ChosenArea || jpegFile.isEmpty())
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

bool wanted(const QStringList& arguments)
{
    for (const QString& a : arguments.mid(1))
        if (a.startsWith("--"))
            return true;
    return false;
}

Options parse(const QStringList& arguments)
{
    Options o;
    for (int i = 1; i < arguments.size() && o.error.isEmpty(); ++i) {
        const QString& a = arguments[i];
        const qsizetype eq = a.indexOf('=');
        const QString name = eq < 0 ? a : a.left(eq);
        std::optional<QString> value;
        if (eq >= 0)
            value = a.mid(eq + 1);
        else if (name == "--region" && i + 1 < arguments.size() && region(arguments[i + 1]))
            value = arguments[++i];
        else if (name == "--screen" && i + 1 < arguments.size() && isScreenNumber(arguments[i + 1]))
            value = arguments[++i];
        else if (kValued.contains(name)) {
            if (i + 1 >= arguments.size()) {
                o.error = QString("%1 needs a value").arg(name);
                break;
            }
            value = arguments[++i];
        }
        if (value && !kValued.contains(name) && name != "--region" && name != "--screen") {
            o.error = QString("%1 takes no value").arg(name);
            break;
        }
        takeOption(o, name, value);
    }
    checkFormat(o);
    if (o.error.isEmpty() && !o.help && !o.version && !o.modeGiven)
        o.error = "say what to capture: --desktop, --window, --region or --screen";
    return o;
}

QString usage()
{
    return "Usage: Kavri --desktop | --window | --region | --region=X,Y,W,H | --screen[=N]\n"
           "             [--delay=MS] [--pointer] [--output=FILE|FOLDER|-] [--format=FORMAT]\n"
           "             [--clipboard] [--quality=N]\n"
           "       Kavri --help | --version\n"
           "       Kavri                       (the window)\n"
           "\n"
           "  --desktop          the whole screen\n"
           "  --window           the active window with its frame\n"
           "  --region           a rectangle dragged on the frozen screen (Esc abandons)\n"
           "  --region=X,Y,W,H   that rectangle of the screen, in screen pixels\n"
           "  --screen=N         monitor N, numbered from 0 as the window system lists\n"
           "                     them (xrandr --listmonitors); --screen alone: the\n"
           "                     monitor under the pointer\n"
           "  --delay=MS         wait 1 to 65535 milliseconds first\n"
           "  --pointer          draw the arrow where the pointer is\n"
           "  --output=FILE      write FILE: .png, .bmp, or .jpg/.jpeg (through morvel)\n"
           "  --output=FOLDER    write a new FOLDER/Kavri_YYYYMMDD_HHMMSS.png (never an\n"
           "                     existing file: _2, _3 ... when the name is taken) and\n"
           "                     print its path on standard output\n"
           "  --output=-         write the picture to standard output, nothing else\n"
           "  --format=FORMAT    png (default), bmp or jpg, for --output=- or a FOLDER\n"
           "  --quality=N        JPEG quality 0 to 100 (default 75)\n"
           "  --clipboard        put the picture on the clipboard, where it stays after\n"
           "                     Kavri ends, until another program copies something\n"
           "\n"
           "Without --output the picture goes to the clipboard. Options take --opt=V\n"
           "or --opt V. Exit status: 0 done, 1 failed or abandoned, 2 bad usage.\n";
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
    return o.destination != Destination::None && !o.clipboard && o.request.target != Target::ChosenArea;
}

void end(int status)
{
    std::fflush(nullptr);
    std::_Exit(status);
}

int run(const Options& o, const PlatformParts& platform, Capture::AreaChooser chooser)
{
    Capture::Request request = o.request;
    if (o.screen.wanted) {
        const ScreenArea chosen = screenArea(o.screen, platform);
        if (!chosen.error.isEmpty()) {
            print(stderr, "Kavri: " + chosen.error + "\n");
            return chosen.status;
        }
        request.area = chosen.area;
    }
    const QString offScreen = regionOffScreen(request, platform.screen.screenSize());
    if (!offScreen.isEmpty()) {
        print(stderr, "Kavri: " + offScreen + "\n");
        return kBadUsage;
    }
    // A JPEG file is converted while the screen is read, unless the picture
    // is drawn on (the arrow) or cut from a frozen screen afterwards.
    Landing landing;
    prepareLanding(o, landing);
    if (!landing.failure.isEmpty())
        return fail(landing.failure);
    const QString jpegFile = jpegFileFor(o, landing);
    WhileReading jpegReader(platform.screen, [&o, &jpegFile] {
        const PictureFile::Jpeg jpeg = jpegAt(o.quality);
        return std::make_unique<Module2::JpegWhileReading>(jpeg.converter, jpegFile, jpeg.options);
    });
    const PlatformParts parts{readerFor(request, jpegFile, platform.screen, jpegReader), platform.windows,
        platform.clipboard, platform.waiting};
    const Capture::Result result = capture(request, parts, std::move(chooser));
    if (result.taken.cancelled())
        return fail("the selection was abandoned; nothing was written");
    if (result.taken.failed())
        return fail(result.taken.failure().message);
    const Capture::Picture& shot = *result.taken;
    if (shot.image.isNull())
        return fail("the rectangle is empty; nothing was written");
    if (!shot.note.isEmpty())
        print(stderr, "Kavri: " + shot.note + "\n");
    if (const QString failure = writeOutput(shot.image, o, jpegReader.workOn(shot.image), landing);
        !failure.isEmpty())
        return fail(failure);
    if (o.clipboard || o.output.isEmpty()) {
        if (const Runtime::Status copied = platform.clipboard.setClipboardImage(shot.image); !copied)
            return fail(withReason("the clipboard did not take the picture", addedReason(copied.failure())));
        if (const Runtime::Status kept = platform.clipboard.keepClipboard(); !kept)
            return fail(withReason("the picture could not be kept on the clipboard after Kavri ends",
                addedReason(kept.failure())));
    }
    return kSuccess;
}

}  // namespace CommandLine
