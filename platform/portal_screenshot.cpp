#include "portal_screenshot.h"

#include "dbus_support.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using Runtime::Failure;

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenshot = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

const QString kNoPortal = QStringLiteral(
    "デスクトップポータル (xdg-desktop-portal) が動いていないため、画面を取り込めません。"
    "xdg-desktop-portal とデスクトップに合ったバックエンド (GNOME なら xdg-desktop-portal-gnome、"
    "KDE なら xdg-desktop-portal-kde、sway などなら xdg-desktop-portal-wlr) をインストールして、"
    "ログインし直してください。");

class ResponseWaiter : public QObject {
    Q_OBJECT
public:
    std::optional<PortalAnswer> answer;
    QEventLoop loop;

public slots:
    void Response(uint code, const QVariantMap& results)
    {
        answer = PortalAnswer{code, results};
        loop.quit();
    }
};

std::optional<Failure> portalUnreachable(const QDBusConnection& bus)
{
    if (!bus.isConnected())
        return Failure{0,
            QStringLiteral(
                "D-Bus のセッションバスに接続できないため、デスクトップポータルで画面を取り込めません。"
                "デスクトップにログインしたセッションから Kavri を起動してください。")};
    if (!bus.interface()->isServiceRegistered(kService) && !bus.interface()->startService(kService).isValid())
        return Failure{0, kNoPortal};
    return std::nullopt;
}

Failure callFailure(const QDBusMessage& reply, int timeoutMs)
{
    switch (DBusSupport::faultOf(reply)) {
    case DBusSupport::CallFault::NoService: return Failure{0, kNoPortal};
    case DBusSupport::CallFault::NoSuchMethod:
        return Failure{0,
            QStringLiteral(
                "デスクトップポータルに画面取り込み (Screenshot) の機能がありません。"
                "デスクトップに合ったポータルのバックエンド (xdg-desktop-portal-gnome、-kde、-wlr など) を"
                "インストールして、ログインし直してください。")};
    case DBusSupport::CallFault::NoAnswer:
        return Failure{0,
            QStringLiteral("デスクトップポータルが %1 秒以内に応答しませんでした。"
                           "ポータルが動いているか確かめて、やり直してください。")
                .arg(timeoutMs / 1000)};
    case DBusSupport::CallFault::Refused: break;
    }
    return Failure{Runtime::errPermissionDenied,
        QStringLiteral("デスクトップポータルが画面の取り込みを断りました (%1)。"
                       "デスクトップのプライバシー設定で Kavri にスクリーンショットを許可して、"
                       "やり直してください。")
            .arg(reply.errorMessage())};
}

// Subscribes to the request's Response before the call, at the path the
// token gives it, so that an answer sent at once is not missed.
Runtime::Result<DBusSupport::SignalSubscription> sendRequest(
    const QDBusConnection& bus, ResponseWaiter& waiter, int timeoutMs)
{
    const QString token = QStringLiteral("kavri%1").arg(QRandomGenerator::global()->generate());
    QString sender = bus.baseService().mid(1);
    sender.replace('.', '_');
    DBusSupport::SignalSubscription response(bus,
        {kService, kPath + QStringLiteral("/request/") + sender + '/' + token, kRequest,
            QStringLiteral("Response")},
        &waiter, SLOT(Response(uint, QVariantMap)));

    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kScreenshot, QStringLiteral("Screenshot"));
    call << QString()
         << QVariantMap{{QStringLiteral("handle_token"), token}, {QStringLiteral("interactive"), false},
                {QStringLiteral("modal"), false}};
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage)
        return callFailure(reply, timeoutMs);
    // Older portals name their own request object.
    const QString handle = reply.arguments().value(0).value<QDBusObjectPath>().path();
    if (!handle.isEmpty())
        response.moveTo(handle);
    return response;
}

// Closing a request left unanswered tells the portal to give up on it.
Runtime::Result<PortalAnswer> waitForResponse(const QDBusConnection& bus, ResponseWaiter& waiter,
    DBusSupport::SignalSubscription response, int timeoutMs)
{
    if (!waiter.answer) {
        QTimer::singleShot(timeoutMs, &waiter.loop, &QEventLoop::quit);
        waiter.loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (waiter.answer)
        return *waiter.answer;
    bus.call(QDBusMessage::createMethodCall(kService, response.path(), kRequest, QStringLiteral("Close")),
        QDBus::NoBlock);
    return Failure{0,
        QStringLiteral("デスクトップポータルが %1 秒以内に画面を渡しませんでした。"
                       "許可を求める画面が出ていないか確かめてください。"
                       "出ていなければ、デスクトップのスクリーンショットサービスが応答していません。"
                       "ログインし直してから、やり直してください。")
            .arg(timeoutMs / 1000)};
}

// Only a file of our own, made for this request, is the capture.
std::optional<Failure> notOurPicture(const QString& path, const QDateTime& asked)
{
    struct stat st { };
    if (lstat(QFile::encodeName(path).constData(), &st) != 0)
        return Failure{Runtime::errFileNotFound,
            QStringLiteral("デスクトップポータルが渡した画像 %1 が見つかりません。"
                           "ポータルのバックエンドのログを確かめて、やり直してください。")
                .arg(path)};
    // A link or a pipe under the name the service writes to was put there
    // by someone: the service wrote through it, and Kavri reads none of it.
    if (!S_ISREG(st.st_mode))
        return Failure{Runtime::errPathFileAccess,
            QStringLiteral("デスクトップのスクリーンショットサービスが、Kavri の読まない場所 %1 "
                           "(通常のファイルではなく、リンクやパイプなど) に画像を書きました。"
                           "そのファイルを作った覚えがなければ削除して、やり直してください。")
                .arg(path)};
    // Another user's file of that name, or an old one the portal failed to
    // replace, is no capture.
    if (st.st_uid != geteuid() || QFileInfo(path).lastModified() < asked.addSecs(-1))
        return Failure{Runtime::errPathFileAccess,
            QStringLiteral("デスクトップポータルが古い画像か他のユーザーの画像 (%1) を渡しました。"
                           "そのファイルを削除してから、やり直してください。")
                .arg(path)};
    return std::nullopt;
}

// The file is the portal's copy for us wherever the desktop put it (GNOME
// Shell: the Pictures folder, or the home folder when none is named):
// removed once read, so that no capture leaves a file behind.
Runtime::Result<QImage> readPictureFile(const QString& path)
{
    QImageReader reader(path);
    const QImage picture = reader.read();
    QFile::remove(path);
    if (picture.isNull())
        return Failure{Runtime::errInvalidPicture,
            QStringLiteral("デスクトップポータルが渡した画像 %1 を読めませんでした (%2)。")
                .arg(path, reader.errorString())};
    return picture.convertToFormat(QImage::Format_RGB32);
}

}  // namespace

Runtime::Result<QImage> takePortalScreenshot(int timeoutMs)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (const auto unreachable = portalUnreachable(bus))
        return *unreachable;
    ResponseWaiter waiter;
    const QDateTime asked = QDateTime::currentDateTime();
    auto response = sendRequest(bus, waiter, timeoutMs);
    if (!response)
        return response.failure();
    const auto answer = waitForResponse(bus, waiter, std::move(response).value(), timeoutMs);
    if (!answer)
        return answer.failure();
    return readPortalAnswer(*answer, asked);
}

Runtime::Result<QImage> readPortalAnswer(const PortalAnswer& answer, const QDateTime& asked)
{
    // Nobody was asked: a request that asks for no dialog is given up only
    // by the desktop's screenshot service itself.
    if (answer.code == 1)
        return Failure{0,
            QStringLiteral("デスクトップの画面取り込みサービスが画像を作れませんでした。"
                           "ホームフォルダーにピクチャフォルダー (~/Pictures) があって書き込めるか、"
                           "デスクトップのポータルのバックエンド (xdg-desktop-portal-gnome、-kde、-wlr など) "
                           "のログを確かめて、"
                           "やり直してください。")};
    if (answer.code != 0)
        return Failure{Runtime::errPermissionDenied,
            QStringLiteral("画面の取り込みが許可されませんでした。"
                           "デスクトップのプライバシー設定で Kavri にスクリーンショットを許可して、"
                           "やり直してください。")};
    const QUrl uri(answer.results.value(QStringLiteral("uri")).toString());
    if (!uri.isLocalFile())
        return Failure{0,
            QStringLiteral("デスクトップポータルが画像のファイルを知らせませんでした。"
                           "ポータルのバックエンドを確かめて、やり直してください。")};
    const QString path = uri.toLocalFile();
    if (const auto notOurs = notOurPicture(path, asked))
        return *notOurs;
    return readPictureFile(path);
}

#include "portal_screenshot.moc"
