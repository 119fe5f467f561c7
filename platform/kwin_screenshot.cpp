#include "kwin_screenshot.h"

#include "dbus_support.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QVariantMap>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

using Runtime::Failure;

namespace {

const QString kService = QStringLiteral("org.kde.KWin");
const QString kPath = QStringLiteral("/org/kde/KWin/ScreenShot2");
const QString kInterface = QStringLiteral("org.kde.KWin.ScreenShot2");
constexpr int kTimeoutMs = 10000;

// Everything KWin writes into the pipe, until it closes its end.
QByteArray readUntilClosed(int fd, const QElapsedTimer& since)
{
    QByteArray data;
    char buffer[65536];
    for (;;) {
        const int left = kTimeoutMs - int(since.elapsed());
        if (left <= 0)
            return QByteArray();
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, left);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return QByteArray();
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return n == 0 ? data : QByteArray();
        data.append(buffer, n);
    }
}

QString kwinFailure(const QString& why)
{
    return QStringLiteral("KWin が画面の画像を渡しませんでした (%1)。やり直してください。").arg(why);
}

// The window's frame in device pixels: KWin tells it in layout pixels, and
// the picture's width measures the scale between the two.
QRect windowRect(const QString& id, const QSize& picture)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, QStringLiteral("/KWin"), kService, QStringLiteral("getWindowInfo"));
    call << id;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kTimeoutMs);
    const QVariantMap info = qdbus_cast<QVariantMap>(reply.arguments().value(0));
    const double width = info.value(QStringLiteral("width")).toDouble();
    if (reply.type() != QDBusMessage::ReplyMessage || width <= 0)
        return QRect();
    const double scale = picture.width() / width;
    return QRect(qRound(info.value(QStringLiteral("x")).toDouble() * scale),
        qRound(info.value(QStringLiteral("y")).toDouble() * scale), picture.width(), picture.height());
}

}  // namespace

QImage kwinRawPicture(const QByteArray& data, const QVariantMap& results)
{
    if (results.value(QStringLiteral("type")).toString() != QLatin1String("raw"))
        return QImage();
    const int width = results.value(QStringLiteral("width")).toInt();
    const int height = results.value(QStringLiteral("height")).toInt();
    const qsizetype stride = results.value(QStringLiteral("stride")).toLongLong();
    const auto format = QImage::Format(results.value(QStringLiteral("format")).toInt());
    if (width <= 0 || height <= 0 || format <= QImage::Format_Invalid || format >= QImage::NImageFormats ||
        stride <= 0 || data.size() < stride * height)
        return QImage();
    const QImage view(reinterpret_cast<const uchar*>(data.constData()), width, height, stride, format);
    return view.convertToFormat(QImage::Format_RGB32);
}

// KWin's reply and what it wrote into the pipe meanwhile.
struct KWinScreenshot::Answer {
    QDBusMessage reply;
    QByteArray data;
};

bool KWinScreenshot::onKWin()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface()->isServiceRegistered(kService);
}

bool KWinScreenshot::usable() { return !refused_ && onKWin(); }

namespace {
// Device pixels, with the pointer exactly when asked.
QVariantMap nativeOptions(bool withPointer)
{
    return {{QStringLiteral("include-cursor"), withPointer}, {QStringLiteral("native-resolution"), true}};
}
}  // namespace

Runtime::Result<KWinScreenshot::Answer> KWinScreenshot::ask(
    const QString& method, const QVariantList& arguments)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return Failure{0, kwinFailure(QString::fromLocal8Bit(strerror(errno)))};
    QElapsedTimer since;
    since.start();
    // KWin may write before or after it answers: the pipe is drained
    // meanwhile, so that a large picture never blocks its writer.
    Answer answer;
    std::thread reader([&] { answer.data = readUntilClosed(ends[0], since); });
    {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
        for (const QVariant& argument : arguments)
            call << argument;
        call << QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]));
        // Only KWin's copy of the write end may stay open once the call is
        // done: its closing is the end of the picture.
        close(ends[1]);
        answer.reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kTimeoutMs);
    }
    reader.join();
    close(ends[0]);
    return answer;
}

Runtime::Result<QImage> KWinScreenshot::pictureOf(const Answer& answer)
{
    const QDBusMessage& reply = answer.reply;
    if (reply.type() == QDBusMessage::ErrorMessage) {
        const bool refused = reply.errorName().endsWith(QLatin1String(".NoAuthorized")) ||
            DBusSupport::faultOf(reply) == DBusSupport::CallFault::NoSuchMethod;
        refused_ = refused_ || refused;
        return Failure{refused ? Runtime::errPermissionDenied : 0, kwinFailure(reply.errorMessage())};
    }
    const QImage picture = kwinRawPicture(answer.data, qdbus_cast<QVariantMap>(reply.arguments().value(0)));
    if (picture.isNull())
        return Failure{Runtime::errInvalidPicture,
            kwinFailure(QStringLiteral("画像が途中で切れたか、読めない形式です"))};
    return picture;
}

Runtime::Result<QImage> KWinScreenshot::workspace(bool withPointer)
{
    const auto answer = ask(QStringLiteral("CaptureWorkspace"), {nativeOptions(withPointer)});
    if (!answer)
        return answer.failure();
    return pictureOf(*answer);
}

Runtime::Result<QImage> KWinScreenshot::screen(const QString& name, bool withPointer)
{
    const auto answer = ask(QStringLiteral("CaptureScreen"), {name, nativeOptions(withPointer)});
    if (!answer)
        return answer.failure();
    return pictureOf(*answer);
}

Runtime::Result<ScreenReader::WindowPicture> KWinScreenshot::activeWindow(bool withPointer)
{
    QVariantMap options = nativeOptions(withPointer);
    options.insert(QStringLiteral("include-decoration"), true);
    options.insert(QStringLiteral("include-shadow"), false);
    const auto answer = ask(QStringLiteral("CaptureActiveWindow"), {options});
    if (!answer)
        return answer.failure();
    // With no window active the active window is the whole screen.
    if (answer->reply.errorName().endsWith(QLatin1String(".InvalidWindow"))) {
        const auto screen = workspace(withPointer);
        if (!screen)
            return screen.failure();
        return ScreenReader::WindowPicture{*screen, screen->rect()};
    }
    const auto picture = pictureOf(*answer);
    if (!picture)
        return picture.failure();
    const QVariantMap told = qdbus_cast<QVariantMap>(answer->reply.arguments().value(0));
    const QRect placed = windowRect(told.value(QStringLiteral("windowId")).toString(), picture->size());
    return ScreenReader::WindowPicture{*picture, placed.isNull() ? picture->rect() : placed};
}
