#include "kavri_test.h"

#include "platform/platform.h"

#include <QApplication>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QSettings>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

namespace KavriTest {

long differingPixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return long(std::max(a.width() * a.height(), b.width() * b.height())) + 1;
    const QImage x = rgb(a), y = rgb(b);
    long n = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col)
            n += (x.pixel(col, row) & 0xffffff) != (y.pixel(col, row) & 0xffffff);
    return n;
}

namespace {
std::unique_ptr<Platform> composed;
}

void composePlatform()
{
    Runtime::Result<std::unique_ptr<Platform>> made = Platform::compose();
    if (!made)
        qFatal("%s", qPrintable(made.failure().message));
    composed = std::move(made).value();
}

const PlatformParts& platformParts() { return composed->parts(); }

Rect outerRect(QWidget& window)
{
    const QRect r = platformParts().windows.windowRect(window.windowHandle());
    return Rect{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
}

TempConfig::TempConfig()
{
    qputenv("XDG_CONFIG_HOME", dir_.path().toLocal8Bit());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir_.path());
}

QString TempConfig::storeFile() const { return dir_.path() + "/Kavri/Capture.ini"; }

ModalScript::ModalScript()
{
    Runtime::setModalAnswerer([this](QDialog& dialog) {
        seen << dialog.windowTitle();
        if (answers_.empty()) {
            ADD_FAILURE() << "unexpected dialog: " << dialog.windowTitle().toStdString() << " / "
                          << messageText(dialog).toStdString();
            return int(QDialog::Rejected);
        }
        Answer answer = std::move(answers_.front());
        answers_.pop_front();
        return answer(dialog);
    });
}

ModalScript::~ModalScript() { Runtime::setModalAnswerer({}); }

void ModalScript::expect(Answer answer) { answers_.push_back(std::move(answer)); }

void ModalScript::expectMessage(QString* title, QString* text)
{
    expect([title, text](QDialog& dialog) {
        if (title)
            *title = dialog.windowTitle();
        if (text)
            *text = messageText(dialog);
        return int(QMessageBox::Ok);
    });
}

QString messageText(QDialog& dialog)
{
    if (auto* box = qobject_cast<QMessageBox*>(&dialog))
        return box->text();
    return QString();
}

void pump(int milliseconds)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

void showActive(QDialog& dialog)
{
    dialog.show();
    dialog.activateWindow();
    EXPECT_TRUE(waitFor([&] {
        return dialog.isActiveWindow() && dialog.frameGeometry() != dialog.geometry();
    })) << "the dialog was never active in its frame";
    pump(50);
}

namespace {
class PictureLabel : public QWidget {
public:
    explicit PictureLabel(const QImage& picture) : picture_(picture)
    {
        setFixedSize(picture.size());
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.drawImage(0, 0, picture_);
    }

private:
    QImage picture_;
};
}  // namespace

PictureWindow::PictureWindow(const QImage& picture, QPoint topLeft, bool framed)
    : widget_(new PictureLabel(picture))
{
    widget_->setWindowTitle("Kavri test picture");
    if (!framed)
        widget_->setWindowFlags(Qt::Window | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint);
    widget_->move(topLeft);
    widget_->show();
    widget_->activateWindow();
    widget_->raise();
    EXPECT_TRUE(waitFor([this] { return widget_->isVisible() && widget_->windowHandle()->isExposed(); }))
        << "the picture window never showed";
    pump(300);
    // The window manager may have placed it elsewhere; put it where asked.
    widget_->move(topLeft);
    pump(200);
}

PictureWindow::~PictureWindow() = default;

QWidget& PictureWindow::widget() { return *widget_; }

QPoint PictureWindow::clientOrigin() { return widget_->mapToGlobal(QPoint(0, 0)); }

QImage rgb(const QImage& picture)
{
    QImage plain = picture.convertToFormat(QImage::Format_RGB888);
    plain.setColorSpace(QColorSpace());
    return plain;
}

QImage patternImage(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y,
                qRgb((x * 7 + seed * 31) & 0xff, (y * 5 + seed * 17) & 0xff, ((x ^ y) * 3 + seed) & 0xff));
    return image;
}

QString copyKavriInto(const QString& prefix)
{
    const bool copied = QDir().mkpath(prefix + "/bin") &&
        QFile::copy(QString(KAVRI_BIN_DIR) + "/Kavri", prefix + "/bin/Kavri");
    return copied ? prefix + "/bin/Kavri" : QString();
}

int runProgram(const QString& program, const QStringList& args, QByteArray* out, int timeoutMs)
{
    // Output goes through a file: reading a pipe while our own event loop
    // answers the program (as clipboard owner) lost data.
    QTemporaryDir scratch;
    const QString outFile = scratch.path() + "/out";
    QProcess p;
    p.setStandardOutputFile(outFile);
    p.start(program, args);
    if (!p.waitForStarted(timeoutMs))
        return -1;
    QElapsedTimer t;
    t.start();
    while (p.state() != QProcess::NotRunning && t.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        p.waitForFinished(5);
    }
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (out) {
        QFile file(outFile);
        file.open(QIODevice::ReadOnly);
        *out = file.readAll();
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QStringList clipboardTargets()
{
    QByteArray out;
    if (runProgram("xclip", {"-selection", "clipboard", "-o", "-t", "TARGETS"}, &out) != 0)
        return {};
    return QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
}

QByteArray clipboardData(const QString& target)
{
    QByteArray out;
    if (runProgram("xclip", {"-selection", "clipboard", "-o", "-t", target}, &out) != 0)
        return {};
    return out;
}

QImage clipboardImage() { return QImage::fromData(clipboardData("image/png"), "PNG"); }

void setClipboardText(const QString& text)
{
    QProcess p;
    p.start("xclip", {"-selection", "clipboard", "-i"});
    p.waitForStarted();
    p.write(text.toUtf8());
    p.closeWriteChannel();
    p.waitForFinished(5000);
    pump(100);
}

QImage importScreen()
{
    QByteArray out;
    if (runProgram("import", {"-window", "root", "png:-"}, &out, 20000) != 0)
        return {};
    return rgb(QImage::fromData(out, "PNG"));
}

QString xdotool(const QStringList& args)
{
    QByteArray out;
    runProgram("xdotool", args, &out);
    return QString::fromUtf8(out).trimmed();
}

KavriProcess::KavriProcess(const QString& configDir, const QStringList& args, const QString& program)
    : process_(new QProcess)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", configDir);
    process_->setProcessEnvironment(env);
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->start(program.isEmpty() ? QString(KAVRI_BIN_DIR) + "/Kavri" : program, args);
    process_->waitForStarted();
    const QString pid = QString::number(process_->processId());
    waitFor(
        [&] {
            const QStringList ids = xdotool({"search", "--all", "--pid", pid, "--name", "^Kavri$"})
                                        .split('\n', Qt::SkipEmptyParts);
            for (const QString& id : ids) {
                if (xdotool({"getwindowname", id}) == "Kavri" &&
                    runProgram("xdotool", {"getwindowgeometry", id}) == 0) {
                    window_ = id.toULongLong();
                    return true;
                }
            }
            return false;
        },
        10000);
    // Let the window manager frame and place it.
    pump(500);
}

KavriProcess::~KavriProcess()
{
    if (process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished();
    }
}

void KavriProcess::key(const QString& keys)
{
    xdotool({"windowactivate", "--sync", QString::number(window_)});
    xdotool({"key", "--clearmodifiers", keys});
}

int KavriProcess::close(int timeoutMs)
{
    // As the close box does: the window manager asks the window to close.
    runProgram("wmctrl", {"-i", "-c", QString::number(window_)});
    waitFor([this] { return process_->state() == QProcess::NotRunning; }, timeoutMs);
    return process_->state() == QProcess::NotRunning ? process_->exitCode() : -1;
}

bool KavriProcess::running() const { return process_->state() != QProcess::NotRunning; }

qint64 KavriProcess::pid() const { return process_->processId(); }

QByteArray KavriProcess::output() { return process_->readAll(); }

// The X window of a top-level window with exactly this title.
quint64 windowTitled(const QString& title, int timeoutMs)
{
    quint64 found = 0;
    waitFor(
        [&] {
            const QStringList ids = xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"})
                                        .split('\n', Qt::SkipEmptyParts);
            for (const QString& id : ids)
                if (xdotool({"getwindowname", id}) == title)
                    found = id.toULongLong();
            return found != 0;
        },
        timeoutMs);
    return found;
}

bool windowGone(quint64 window)
{
    return waitFor(
        [&] {
            return !xdotool({"search", "--onlyvisible", "--name", "."})
                        .split('\n')
                        .contains(QString::number(window));
        },
        10000);
}

// Types into the focused field of a dialog and presses Return.
void typeInto(quint64 dialog, const QString& text)
{
    xdotool({"windowactivate", "--sync", QString::number(dialog)});
    pump(200);
    xdotool({"key", "--clearmodifiers", "ctrl+a"});
    xdotool({"type", "--delay", "5", text});
    xdotool({"key", "Return"});
}

}  // namespace KavriTest
