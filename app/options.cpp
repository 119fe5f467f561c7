#include "options.h"

#include "runtime/file_names.h"

#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

#include <sys/stat.h>

namespace CommandLine {

namespace {

using Capture::Target;

constexpr qint64 kFarthest = 1000000;  // no screen is larger, and sums stay in 32 bits

std::optional<int> number(const QString& text, int low, int high)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

// An offset of slop's form: +5, -5 or +-5.
qint64 offsetValue(QString text, bool* ok)
{
    if (text.startsWith('+'))
        text.remove(0, 1);
    return text.toLongLong(ok);
}

const QString kGeometryForms = "give X,Y,W,H, \"X,Y WxH\" or WxH+X+Y";

// Quoted for a message, with line ends and other controls shown as escapes.
QString shown(const QString& text)
{
    QString out;
    for (const QChar c : text.left(60)) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c.category() == QChar::Other_Control)
            out += QString("\\x%1").arg(c.unicode(), 2, 16, QChar('0'));
        else
            out += c;
    }
    return "'" + out + (text.size() > 60 ? "...'" : "'");
}

// Options that take a value, as --opt=V or --opt V.
const QStringList kValued = {"--delay", "--output", "--quality", "--format"};
// Options that may take one.
const QStringList kMaybeValued = {"--region", "--screen", "--window"};
const QStringList kFlags = {"--desktop", "--pointer", "--clipboard", "--notify", "--help", "--version"};

// --region and --screen take the next word when it is no option: a word
// that is not one would be an error anyway, and a geometry may begin
// with a minus.
bool takesNextWord(const QString& name, const QString& next)
{
    if (name == "--region")
        return !next.startsWith("--") && next != "-h";
    if (name == "--window")
        return next == "pick" || next == "pointer";
    return !next.startsWith('-');
}

// The mode, once: the same one again (by what it means, `key`) is a
// repeat, another is an error.
void setMode(Options& o, Target target, const QString& given, const QString& key = QString())
{
    const QString meaning = key.isEmpty() ? given : key;
    if (o.modeGiven && o.mode != meaning && o.error.isEmpty())
        o.error =
            QString("%1: only one of --desktop, --window, --region and --screen may be given").arg(given);
    o.modeGiven = true;
    o.mode = meaning;
    o.request.target = target;
}

void takeScreen(Options& o, const std::optional<QString>& value)
{
    o.screen.wanted = true;
    if (!value) {
        setMode(o, Target::Area, "--screen");
        return;
    }
    if (value->isEmpty())
        o.error = "--screen=: give a monitor's number from 0 or its name, or --screen alone for the one "
                  "under the pointer";
    else if (value->front().isDigit() || value->front() == '-' || value->front() == '+') {
        o.screen.number = number(*value, 0, 999);
        if (!o.screen.number)
            o.error = QString("--screen=%1: a monitor's number is from 0 up").arg(*value);
    } else
        o.screen.name = *value;
    const QString key = o.screen.number ? QString("--screen=%1").arg(*o.screen.number) : "--screen=" + *value;
    setMode(o, Target::Area, "--screen=" + *value, key);
}

void takeWindow(Options& o, const QString& value)
{
    if (value == "pick")
        setMode(o, Target::PickedWindow, "--window=pick");
    else if (value == "pointer")
        setMode(o, Target::WindowUnderPointer, "--window=pointer");
    else
        o.error = QString("--window=%1: give pick (a window clicked on the frozen screen), pointer (the "
                          "window under the pointer), or --window alone for the active window")
                      .arg(value);
}

void takeRegion(Options& o, const QString& value)
{
    if (value == "last") {
        o.regionFromLast = true;
        setMode(o, Target::Area, "--region=last");
        return;
    }
    if (value == "-") {
        o.regionFromInput = true;
        setMode(o, Target::Area, "--region=-");
        return;
    }
    const Geometry g = parseGeometry(value);
    if (!g.rect) {
        o.error = "--region: " + g.error;
        return;
    }
    const Rect& r = *g.rect;
    setMode(o, Target::Area, "--region=" + value,
        QString("--region=%1,%2,%3,%4").arg(r.Left).arg(r.Top).arg(r.Right).arg(r.Bottom));
    o.request.area = r;
}

// By the name's own bytes, UTF-8 or not.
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
        o.error = QString("--output=%1: the name must end in .png, .bmp, .jpg or .jpeg, or be a folder or -")
                      .arg(value);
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
        o.error = QString("--format=%1: give png, bmp or jpg").arg(value);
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

void takeValue(Options& o, const QString& name, const QString& value)
{
    if (name == "--delay") {
        if (const auto ms = number(value, 1, 65535))
            o.request.delayMs = *ms;
        else
            o.error = QString("--delay=%1: give milliseconds from 1 to 65535").arg(value);
    } else if (name == "--quality") {
        if (const auto q = number(value, 0, 100))
            o.quality = *q;
        else
            o.error = QString("--quality=%1: give a number from 0 to 100").arg(value);
    } else if (name == "--output") {
        takeOutput(o, value);
    } else if (name == "--format") {
        takeFormat(o, value);
    }
}

// What a valued option came to, to tell a repeat from a change of mind.
QString meaningOf(const Options& o, const QString& name)
{
    if (name == "--delay")
        return QString::number(o.request.delayMs);
    if (name == "--quality")
        return QString::number(o.quality);
    if (name == "--format")
        return o.format ? QString::number(int(*o.format)) : QString();
    return o.output;
}

void takeFlag(Options& o, const QString& name)
{
    if (name == "--desktop")
        setMode(o, Target::Desktop, name);
    else if (name == "--window")
        setMode(o, Target::ActiveWindow, name);
    else if (name == "--region")
        setMode(o, Target::ChosenArea, name);
    else if (name == "--screen")
        takeScreen(o, std::nullopt);
    else if (name == "--pointer")
        o.request.pointer = true;
    else if (name == "--clipboard")
        o.clipboard = true;
    else if (name == "--notify")
        o.notify = true;
    else if (name == "--help")
        o.help = true;
    else if (name == "--version")
        o.version = true;
}

// A word that is no option: most likely one with its dashes forgotten.
QString notAnOption(const QString& word)
{
    const QString meant = "--" + QString(word).remove(QRegularExpression("^-+")).section('=', 0, 0);
    if (kFlags.contains(meant) || kValued.contains(meant) || kMaybeValued.contains(meant))
        return QString("%1: not an option; did you mean %2?").arg(word, meant);
    return QString("%1: not an option (Kavri takes no file names; options begin with --)").arg(word);
}

}  // namespace

Geometry parseGeometry(const QString& given)
{
    const QString text = given.trimmed();
    static const QRegularExpression fourNumbers(
        R"(^([+-]?\d+)\s*,\s*([+-]?\d+)\s*,\s*([+-]?\d+)\s*,\s*([+-]?\d+)$)");
    static const QRegularExpression slurp(R"(^([+-]?\d+)\s*,\s*([+-]?\d+)\s+(\d+)x(\d+)$)");
    static const QRegularExpression slop(R"(^(\d+)x(\d+)(\+-?\d+|-\d+)(\+-?\d+|-\d+)$)");
    qint64 x = 0, y = 0, w = 0, h = 0;
    bool ok[4] = {};
    if (const auto m = fourNumbers.match(text); m.hasMatch()) {
        x = m.captured(1).toLongLong(&ok[0]);
        y = m.captured(2).toLongLong(&ok[1]);
        w = m.captured(3).toLongLong(&ok[2]);
        h = m.captured(4).toLongLong(&ok[3]);
    } else if (const auto s = slurp.match(text); s.hasMatch()) {
        x = s.captured(1).toLongLong(&ok[0]);
        y = s.captured(2).toLongLong(&ok[1]);
        w = s.captured(3).toLongLong(&ok[2]);
        h = s.captured(4).toLongLong(&ok[3]);
    } else if (const auto g = slop.match(text); g.hasMatch()) {
        w = g.captured(1).toLongLong(&ok[2]);
        h = g.captured(2).toLongLong(&ok[3]);
        x = offsetValue(g.captured(3), &ok[0]);
        y = offsetValue(g.captured(4), &ok[1]);
    } else {
        return {std::nullopt, QString("%1 is not a geometry; %2").arg(shown(given), kGeometryForms)};
    }
    if (!ok[0] || !ok[1] || std::abs(x) > kFarthest || std::abs(y) > kFarthest)
        return {std::nullopt,
            QString("%1: X and Y must be from %2 to %3").arg(shown(given)).arg(-kFarthest).arg(kFarthest)};
    if (!ok[2] || !ok[3] || w < 1 || h < 1 || w > kFarthest || h > kFarthest)
        return {std::nullopt,
            QString("%1: the width and height must be from 1 to %2").arg(shown(given)).arg(kFarthest)};
    return {Rect{int32_t(x), int32_t(y), int32_t(x + w), int32_t(y + h)}, QString()};
}

void takeRegionFromInput(Options& o, const QByteArray& input)
{
    if (input.size() > kMostInput) {
        o.error =
            QString("--region=-: standard input holds more than %1 bytes, not one geometry").arg(kMostInput);
        return;
    }
    QString line = QString::fromLocal8Bit(input);
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.contains('\n')) {
        o.error = QString("--region=-: standard input holds more than one line: %1").arg(shown(line));
        return;
    }
    if (line.trimmed().isEmpty()) {
        o.error = input.isEmpty() ? "--region=-: standard input is empty; give one geometry on one line"
                                  : QString("--region=-: read an empty line (%1); give one geometry")
                                        .arg(shown(QString::fromLocal8Bit(input)));
        return;
    }
    const Geometry g = parseGeometry(line);
    if (g.rect)
        o.request.area = *g.rect;
    else
        o.error = "--region=-: read " + g.error;
}

void takeLastRegion(Options& o, const std::optional<QRect>& last)
{
    if (!last) {
        o.error = "--region=last: no rectangle has been chosen on the frozen screen yet (Kavri --region)";
        return;
    }
    o.request.area =
        Rect{last->left(), last->top(), last->left() + last->width(), last->top() + last->height()};
}

QString terminalError(const Options& o, bool standardOutputIsTerminal)
{
    if (o.destination != Destination::StandardOutput || !standardOutputIsTerminal)
        return QString();
    return "--output=-: standard output is a terminal; redirect it to a file or a pipe (> shot.png)";
}

bool wanted(const QStringList& arguments) { return arguments.size() > 1; }

Options parse(const QStringList& arguments)
{
    Options o;
    QMap<QString, QString> valuesGiven;
    for (int i = 1; i < arguments.size() && o.error.isEmpty(); ++i) {
        const QString& a = arguments[i];
        if (a == "-h") {
            o.help = true;
            continue;
        }
        if (!a.startsWith("--") || a == "--") {
            o.error = notAnOption(a);
            break;
        }
        const qsizetype eq = a.indexOf('=');
        const QString name = eq < 0 ? a : a.left(eq);
        std::optional<QString> value;
        if (eq >= 0)
            value = a.mid(eq + 1);
        else if (kMaybeValued.contains(name) && i + 1 < arguments.size() &&
            takesNextWord(name, arguments[i + 1]))
            value = arguments[++i];
        else if (kValued.contains(name)) {
            if (i + 1 >= arguments.size()) {
                o.error = QString("%1 needs a value").arg(name);
                break;
            }
            value = arguments[++i];
        }
        if (!kFlags.contains(name) && !kValued.contains(name) && !kMaybeValued.contains(name)) {
            o.error = QString("%1: unknown option").arg(name);
            break;
        }
        if (value && kFlags.contains(name)) {
            o.error = QString("%1 takes no value").arg(name);
            break;
        }
        if (!value)
            takeFlag(o, name);
        else if (name == "--region")
            takeRegion(o, *value);
        else if (name == "--screen")
            takeScreen(o, value);
        else if (name == "--window")
            takeWindow(o, *value);
        else {
            const bool before = valuesGiven.contains(name);
            const QString earlier = before ? meaningOf(o, name) : QString();
            takeValue(o, name, *value);
            if (o.error.isEmpty() && before && meaningOf(o, name) != earlier)
                o.error = QString("%1: given twice with different values").arg(name);
            valuesGiven.insert(name, *value);
        }
    }
    checkFormat(o);
    if (o.error.isEmpty() && !o.help && !o.version && !o.modeGiven)
        o.error = "say what to capture: --desktop, --window, --region or --screen";
    return o;
}

QString usageHint() { return "Try 'Kavri --help' for more information."; }

QString usage()
{
    return "Usage: Kavri --desktop | --window[=pick|pointer] | --region[=GEOMETRY|-|last]\n"
           "             | --screen[=N|NAME]\n"
           "             [--delay=MS] [--pointer] [--output=FILE|FOLDER|-] [--format=FORMAT]\n"
           "             [--clipboard] [--quality=N] [--notify]\n"
           "       Kavri --help | --version\n"
           "       Kavri                       (the window)\n"
           "\n"
           "  --desktop          the whole screen\n"
           "  --window           the active window with its frame\n"
           "  --window=pick      the window clicked on the frozen screen (or Enter), with\n"
           "                     its frame; Esc abandons\n"
           "  --window=pointer   the window under the pointer, with its frame\n"
           "  --region           a rectangle dragged on the frozen screen, or made with\n"
           "                     the arrow keys (Shift: 10 pixels) and Space or Enter;\n"
           "                     Shift shows a magnifier; Esc abandons\n"
           "  --region=GEOMETRY  that rectangle of the screen, in screen pixels, as\n"
           "                     X,Y,W,H, \"X,Y WxH\" (slurp) or WxH+X+Y (slop; -X or +-X\n"
           "                     is a negative X)\n"
           "  --region=-         the GEOMETRY on standard input, one line, as in\n"
           "                     slurp | Kavri --region=- ...\n"
           "  --region=last      the rectangle chosen last on the frozen screen again\n"
           "  --screen=N         monitor N, numbered from 0 as the window system lists\n"
           "                     them (xrandr --listmonitors)\n"
           "  --screen=NAME      the monitor of that name (DP-1, HDMI-A-1: on X11 as\n"
           "                     xrandr --listmonitors names it)\n"
           "  --screen           the monitor under the pointer\n"
           "  --delay=MS         wait 1 to 65535 milliseconds first\n"
           "  --pointer          draw the arrow where the pointer is\n"
           "  --output=FILE      write FILE: .png, .bmp, or .jpg/.jpeg (through morvel)\n"
           "  --output=FOLDER    write a new FOLDER/Kavri_YYYYMMDD_HHMMSS.png (never an\n"
           "                     existing file: _2, _3 ... when the name is taken) and\n"
           "                     print its path on standard output\n"
           "  --output=-         write the picture to standard output, nothing else (not\n"
           "                     to a terminal)\n"
           "  --format=FORMAT    png (default), bmp or jpg, for --output=- or a FOLDER\n"
           "  --quality=N        JPEG quality 0 to 100 (default 75)\n"
           "  --clipboard        put the picture on the clipboard, where it stays after\n"
           "                     Kavri ends, until another program copies something\n"
           "  --notify           say in a desktop notification where the picture went\n"
           "                     (or why it failed)\n"
           "\n"
           "Without --output the picture goes to the clipboard. Options take --opt=V\n"
           "or --opt V. Exit status: 0 done, 1 failed or abandoned, 2 bad usage.\n";
}

}  // namespace CommandLine
