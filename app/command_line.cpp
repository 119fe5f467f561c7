#include "command_line.h"

#include "capture/session.h"
#include "files/files.h"
#include "platform/platform.h"
#include "runtime/program.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QRegularExpression>
#include <cstdio>
#include <optional>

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

// Options that take a value, as --opt=V or --opt V.
const QStringList kValued = {"--delay", "--output", "--quality"};

void setMode(Options& o, Target target, const QString& option)
{
    if (o.modeGiven)
        o.error = QString("%1: only one of --desktop, --window and --region may be given").arg(option);
    o.modeGiven = true;
    o.request.target = target;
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
            o.error = "--region: give X,Y,W,H with a width and height of at least 1";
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
    } else if (name == "--output") {
        o.output = *value;
        if (o.output.isEmpty())
            o.error = "--output: give a file name";
        else if (!PictureFile::formatOfName(o.output))
            o.error = "--output: the name must end in .png, .bmp, .jpg or .jpeg";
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

int fail(const QString& line)
{
    print(stderr, "Kavri: " + line + "\n");
    return kFailure;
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

// Takes the picture as the request says, running events while it waits.
Capture::Result capture(const Capture::Request& request)
{
    std::optional<Capture::Result> result;
    QEventLoop loop;
    Capture::Session::current().start(request, [&](const Capture::Result& r) {
        result = r;
        loop.quit();
    });
    if (!result)
        loop.exec();
    return *result;
}

}  // namespace

void print(FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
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
        else if (kValued.contains(name)) {
            if (i + 1 >= arguments.size()) {
                o.error = QString("%1 needs a value").arg(name);
                break;
            }
            value = arguments[++i];
        }
        if (value && !kValued.contains(name) && name != "--region") {
            o.error = QString("%1 takes no value").arg(name);
            break;
        }
        takeOption(o, name, value);
    }
    if (o.error.isEmpty() && !o.help && !o.version && !o.modeGiven)
        o.error = "say what to capture: --desktop, --window or --region";
    return o;
}

QString usage()
{
    return "Usage: Kavri --desktop | --window | --region | --region=X,Y,W,H\n"
           "             [--delay=MS] [--pointer] [--output=FILE] [--clipboard] [--quality=N]\n"
           "       Kavri --help | --version\n"
           "       Kavri                       (the window)\n"
           "\n"
           "  --desktop          the whole screen\n"
           "  --window           the active window with its frame\n"
           "  --region           a rectangle dragged on the frozen screen (Esc abandons)\n"
           "  --region=X,Y,W,H   that rectangle of the screen, in screen pixels\n"
           "  --delay=MS         wait 1 to 65535 milliseconds first\n"
           "  --pointer          draw the arrow where the pointer is\n"
           "  --output=FILE      write FILE: .png, .bmp, or .jpg/.jpeg (through morvel)\n"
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

int run(const Options& o)
{
    const QString unavailable = platformUnavailableReason();
    if (!unavailable.isEmpty())
        return fail(unavailable);
    const QString offScreen = regionOffScreen(o.request, platform().screenSize());
    if (!offScreen.isEmpty()) {
        print(stderr, "Kavri: " + offScreen + "\n");
        return kBadUsage;
    }
    const Capture::Result result = capture(o.request);
    switch (result.outcome) {
    case Capture::Outcome::Abandoned: return fail("the selection was abandoned; nothing was written");
    case Capture::Outcome::Failed: return fail(result.message);
    case Capture::Outcome::Captured: break;
    }
    if (result.picture.isNull())
        return fail("the rectangle is empty; nothing was written");
    if (!result.note.isEmpty())
        print(stderr, "Kavri: " + result.note + "\n");
    if (!o.output.isEmpty()) {
        const QString failure =
            PictureFile::write(result.picture, o.output, *PictureFile::formatOfName(o.output), o.quality);
        if (!failure.isEmpty())
            return fail(QString("%1: %2").arg(o.output, failure));
    }
    if (o.clipboard || o.output.isEmpty()) {
        if (!platform().setClipboardImage(result.picture))
            return fail(withReason("the clipboard did not take the picture", platform().clipboardFailure()));
        if (!platform().keepClipboard())
            return fail(withReason("the picture could not be kept on the clipboard after Kavri ends",
                platform().clipboardFailure()));
    }
    return kSuccess;
}

}  // namespace CommandLine
