#include "wayland_support.h"

#include "tests/support/kavri_test.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QRandomGenerator>
#include <QWindow>
#include <functional>
#include <optional>

namespace WaylandTest {

using KavriTest::pump;
using KavriTest::runProgram;
using KavriTest::waitFor;

const QString kKavri = QString(KAVRI_BIN_DIR) + "/Kavri";

QImage grimScreen()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("screen.png");
    if (runProgram("grim", {file}) != 0)
        return QImage();
    return QImage(file).convertToFormat(QImage::Format_RGB32);
}

QImage pastedImage()
{
    QByteArray png;
    if (runProgram("wl-paste", {"--no-newline", "--type", "image/png"}, &png, 5000) != 0)
        return QImage();
    return QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
}

// wtype's keyboard is new to the compositor: the focused window takes it
// and becomes active before the first key.
bool typeKeys(const QStringList& wtypeArgs)
{
    return runProgram("wtype", QStringList{"-s", "500"} + wtypeArgs) == 0;
}

bool movePointer(const QStringList& steps)
{
    return runProgram(
               QString(KAVRI_BIN_DIR) + "/kavri-virtual-pointer", QStringList{"1280", "1024"} + steps) == 0;
}

QString swaymsg(const QStringList& args)
{
    QByteArray out;
    runProgram("swaymsg", args, &out);
    return QString::fromUtf8(out);
}

namespace {

std::optional<QJsonObject> findNode(
    const QJsonObject& node, const std::function<bool(const QJsonObject&)>& test)
{
    if (test(node))
        return node;
    for (const char* children : {"nodes", "floating_nodes"})
        for (const QJsonValue& child : node.value(children).toArray())
            if (auto found = findNode(child.toObject(), test))
                return found;
    return std::nullopt;
}

std::optional<QJsonObject> swayWindow(qint64 pid, const QString& title)
{
    const QJsonObject tree = QJsonDocument::fromJson(swaymsg({"-t", "get_tree"}).toUtf8()).object();
    return findNode(tree, [&](const QJsonObject& n) {
        return n.value("pid").toInteger() == pid && (title.isEmpty() || n.value("name").toString() == title);
    });
}

}  // namespace

QRect swayWindowRect(qint64 pid, const QString& title)
{
    const auto node = swayWindow(pid, title);
    if (!node)
        return QRect();
    const QJsonObject r = node->value("rect").toObject();
    return QRect(
        r.value("x").toInt(), r.value("y").toInt(), r.value("width").toInt(), r.value("height").toInt());
}

bool swayWindowFullScreen(qint64 pid)
{
    const auto node = swayWindow(pid, QString());
    return node && node->value("fullscreen_mode").toInt() != 0;
}

namespace {
class PictureWidget : public QWidget {
public:
    explicit PictureWidget(const QImage& picture) : picture_(picture)
    {
        setFixedSize(picture.size());
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(0, 0, picture_); }

private:
    QImage picture_;
};
}  // namespace

ShownPicture::ShownPicture(const QImage& picture, QPoint topLeft)
    : widget_(new PictureWidget(picture)),
      title_(QString("Kavri test picture %1").arg(QRandomGenerator::global()->generate()))
{
    widget_->setWindowTitle(title_);
    widget_->show();
    const qint64 pid = QCoreApplication::applicationPid();
    waitFor([&] { return !swayWindowRect(pid, title_).isEmpty(); }, 5000);
    const QRect wanted(topLeft, picture.size());
    swaymsg({QString("[pid=%1 title=\"%2\"]").arg(pid).arg(title_), "move", "absolute", "position",
        QString::number(topLeft.x()), QString::number(topLeft.y())});
    waitFor([&] { return swayWindowRect(pid, title_) == wanted; }, 5000);
    rect_ = swayWindowRect(pid, title_);
    // Drawn and shown where it was moved to: a busy machine takes several
    // frames, and a reference screenshot taken earlier would lack it.
    const QImage shown = KavriTest::rgb(picture);
    waitFor([&] { return KavriTest::differingPixels(grimScreen().copy(wanted), shown) == 0; }, 5000);
}

ShownPicture::~ShownPicture() = default;

KavriRun::KavriRun(const QStringList& args, const QMap<QString, QString>& env)
{
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("XDG_CONFIG_HOME", config_.path());
    e.remove("QT_QPA_PLATFORM");  // Kavri picks Qt's Wayland plugin itself
    for (auto it = env.begin(); it != env.end(); ++it) {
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
