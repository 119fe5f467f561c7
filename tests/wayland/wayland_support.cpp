#include "wayland_support.h"

#include "tests/support/kavri_test.h"

#include <QCoreApplication>
#include <QFile>
#include <QPainter>
#include <QRandomGenerator>
#include <QWindow>

#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace WaylandTest {

using KavriTest::runProgram;
using KavriTest::waitFor;

const QString kKavri = QString(KAVRI_BIN_DIR) + "/Kavri";

namespace {

struct Driver {
    std::function<QString()> enter;
    std::function<std::unique_ptr<Desktop>()> make;
};

QMap<QString, Driver>& drivers()
{
    static QMap<QString, Driver> all;
    return all;
}

QString chosenName()
{
    const QString name = qEnvironmentVariable("KAVRI_COMPOSITOR");
    return name.isEmpty() ? QStringLiteral("sway") : name;
}

// A desktop run as the unprivileged test user (gnome-shell and its portal
// save the pictures as that user): the tests and Kavri run as that user
// too, so that the portal's files are Kavri's own.
QString becomeUser(const QByteArray& user)
{
    if (user.isEmpty() || geteuid() != 0 || user == "root")
        return QString();
    const passwd* pw = getpwnam(user.constData());
    if (!pw)
        return QString("no user %1").arg(QString::fromUtf8(user));
    if (setgroups(0, nullptr) != 0 || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0)
        return QString("cannot run as %1").arg(QString::fromUtf8(user));
    // The portal reads who asks from /proc, which a process that changed
    // its user keeps closed unless told.
    prctl(PR_SET_DUMPABLE, 1);
    return QString();
}

}  // namespace

Registration::Registration(
    const char* name, std::function<QString()> enter, std::function<std::unique_ptr<Desktop>()> make)
{
    drivers().insert(QString::fromLatin1(name), Driver{std::move(enter), std::move(make)});
}

QString enterStartedDesktop(const QByteArray& prefix, const QByteArray& currentDesktop)
{
    auto var = [&](const char* name) { return qgetenv(prefix + name); };
    const QByteArray display = var("DISPLAY"), error = var("ERROR");
    if (display.isEmpty() || !error.isEmpty())
        return error.isEmpty() ? QString("run the tests through ./test.sh, which starts it")
                               : QString::fromLocal8Bit(error);
    qputenv("KAVRI_X11_DISPLAY", qgetenv("DISPLAY"));
    qunsetenv("DISPLAY");
    qputenv("WAYLAND_DISPLAY", display);
    qputenv("DBUS_SESSION_BUS_ADDRESS", var("BUS"));
    qputenv("XDG_RUNTIME_DIR", var("RUNTIME"));
    if (!var("SYSTEM_BUS").isEmpty())
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", var("SYSTEM_BUS"));
    if (!var("HOME").isEmpty())
        qputenv("HOME", var("HOME"));
    qputenv("XDG_SESSION_TYPE", "wayland");
    qputenv("XDG_CURRENT_DESKTOP", currentDesktop);
    qputenv("QT_QPA_PLATFORM", "wayland");
    return becomeUser(var("USER"));
}

QString enterDesktop()
{
    const auto it = drivers().constFind(chosenName());
    if (it == drivers().constEnd())
        return QString("no test driver for the desktop %1").arg(chosenName());
    return it->enter();
}

Desktop& desktop()
{
    static const std::unique_ptr<Desktop> chosen = drivers().value(chosenName()).make();
    return *chosen;
}

QImage pastedImage()
{
    QByteArray png;
    if (runProgram("wl-paste", {"--no-newline", "--type", "image/png"}, &png, 5000) != 0)
        return QImage();
    return QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
}

// A new keyboard on the seat may take a moment to reach wl-copy.
bool copyText(const QString& text)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        QProcess copy;
        copy.setStandardOutputFile(QProcess::nullDevice());
        copy.setStandardErrorFile(QProcess::nullDevice());
        copy.start("wl-copy", {"--type", "text/plain"});
        if (!copy.waitForStarted(5000))
            return false;
        copy.write(text.toUtf8());
        copy.closeWriteChannel();
        if (copy.waitForFinished(5000) && copy.exitCode() == 0 &&
            waitFor([&] { return pastedText() == text; }, 5000))
            return true;
        KavriTest::pump(500);
    }
    return false;
}

QString pastedText()
{
    QByteArray text;
    if (runProgram("wl-paste", {"--no-newline", "--type", "text/plain"}, &text, 5000) != 0)
        return QString();
    return QString::fromUtf8(text);
}

namespace {
bool pictureAt(const QImage& screen, const QImage& picture, QPoint at)
{
    if (!QRect(QPoint(), screen.size()).contains(QRect(at, picture.size())))
        return false;
    for (int y = 0; y < picture.height(); ++y) {
        const auto* s = reinterpret_cast<const QRgb*>(screen.constScanLine(y + at.y())) + at.x();
        const auto* p = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            if ((s[x] ^ p[x]) & 0xffffff)
                return false;
    }
    return true;
}
}  // namespace

QRect findPicture(const QImage& screenPicture, const QImage& picture, QPoint guess)
{
    const QImage screen = screenPicture.convertToFormat(QImage::Format_RGB32),
                 wanted = picture.convertToFormat(QImage::Format_RGB32);
    if (screen.isNull() || wanted.isNull())
        return QRect();
    if (pictureAt(screen, wanted, guess))
        return QRect(guess, wanted.size());
    const QRgb first = wanted.pixel(0, 0) & 0xffffff;
    for (int y = 0; y + wanted.height() <= screen.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
        for (int x = 0; x + wanted.width() <= screen.width(); ++x)
            if ((row[x] & 0xffffff) == first && pictureAt(screen, wanted, QPoint(x, y)))
                return QRect(QPoint(x, y), wanted.size());
    }
    return QRect();
}

bool sameAsScreenAround(const QImage& captured, const QImage& before)
{
    if (KavriTest::differingPixels(captured, before) == 0)
        return true;
    return KavriTest::differingPixels(captured, desktop().screen()) == 0;
}

namespace {
class PictureWidget : public QWidget {
public:
    explicit PictureWidget(const QImage& picture) : picture_(picture)
    {
        setFixedSize(picture.size());
        setAttribute(Qt::WA_OpaquePaintEvent);
        setWindowFlag(Qt::FramelessWindowHint);
    }

    void show(const QImage& picture)
    {
        picture_ = picture;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(0, 0, picture_); }

private:
    QImage picture_;
};
}  // namespace

ShownPicture::ShownPicture(const QImage& picture, QPoint topLeft)
    : widget_(new PictureWidget(picture)),
      title_(QString("Kavri test picture %1").arg(QRandomGenerator::global()->generate())),
      picture_(picture)
{
    widget_->setWindowTitle(title_);
    widget_->show();
    const qint64 pid = QCoreApplication::applicationPid();
    Desktop& d = desktop();
    waitFor([&] { return d.windowShown(pid, title_).value_or(widget_->windowHandle()->isExposed()); }, 5000);
    if (d.placesWindows())
        d.placeWindow(pid, title_, topLeft);
    // Drawn and shown where it went: a busy machine takes several frames,
    // and a reference screenshot taken earlier would lack it.
    waitFor(
        [&] {
            rect_ = findPicture(d.screen(), picture, topLeft);
            return !rect_.isEmpty() && (!d.placesWindows() || rect_.topLeft() == topLeft);
        },
        8000);
}

ShownPicture::~ShownPicture() = default;

namespace {
QRect cornerOf(const QImage& picture) { return QRect(picture.width() - 10, picture.height() - 10, 10, 10); }
}  // namespace

void ShownPicture::turnCornerOver()
{
    const QRect corner = cornerOf(picture_);
    for (int y = corner.top(); y <= corner.bottom(); ++y)
        for (int x = corner.left(); x <= corner.right(); ++x)
            picture_.setPixel(x, y, picture_.pixel(x, y) ^ 0xffffff);
    static_cast<PictureWidget&>(*widget_).show(picture_);
}

bool ShownPicture::cornerShownIn(const QImage& screen) const
{
    const QRect corner = cornerOf(picture_);
    return !rect_.isEmpty() &&
        KavriTest::differingPixels(screen.copy(corner.translated(rect_.topLeft())), picture_.copy(corner)) ==
        0;
}

KavriRun::KavriRun(const QStringList& args, const QMap<QString, QString>& env)
{
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("XDG_CONFIG_HOME", config_.path());
    e.remove("QT_QPA_PLATFORM");  // Kavri picks Qt's Wayland plugin itself
    const QMap<QString, QString> own = desktop().kavriEnvironment();
    for (const auto* changes : {&own, &env})
        for (auto it = changes->begin(); it != changes->end(); ++it) {
            if (it.value().isEmpty())
                e.remove(it.key());
            else
                e.insert(it.key(), it.value());
        }
    process_.setProcessEnvironment(e);
    process_.setStandardOutputFile(scratch_.filePath("out"));
    process_.setStandardErrorFile(scratch_.filePath("err"));
    process_.start(kKavri, args);
    process_.waitForStarted();
}

KavriRun::~KavriRun()
{
    if (running()) {
        process_.kill();
        process_.waitForFinished();
    }
}

Ended KavriRun::finish(int timeoutMs)
{
    waitFor([&] { return !running() || process_.waitForFinished(5); }, timeoutMs);
    Ended run;
    if (!running() && process_.exitStatus() == QProcess::NormalExit)
        run.status = process_.exitCode();
    for (auto [name, text] : {std::pair{"out", &run.out}, std::pair{"err", &run.err}}) {
        QFile f(scratch_.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            *text = QString::fromLocal8Bit(f.readAll());
    }
    return run;
}

Ended kavri(const QStringList& args, const QMap<QString, QString>& env)
{
    return KavriRun(args, env).finish();
}

QMap<QString, QString> portalOnly()
{
    return {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", qEnvironmentVariable("KAVRI_X11_DISPLAY")},
        {"WAYLAND_DISPLAY", ""}};
}

}  // namespace WaylandTest
