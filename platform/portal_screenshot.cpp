#include "portal_screenshot.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenshot = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

PortalShot failed(const QString& why) { return PortalShot{QImage(), why}; }

const QString kNoPortal = QStringLiteral(
    "デスクトップポータル (xdg-desktop-portal) が動いていないため、画面を取り込めません。"
    "xdg-desktop-portal とデスクトップに合ったバックエンド (GNOME なら xdg-desktop-portal-gnome、"
    "KDE なら xdg-desktop-portal-kde、sway などなら xdg-desktop-portal-wlr) をインストールして、"
    "ログインし直してください。");

// The answer the portal sends on its request object.
class ResponseWaiter : public QObject {
    Q_OBJECT
public:
    std::optional<uint> code;
    QVariantMap results;
    QEventLoop loop;

public slots:
    void Response(uint response, const QVariantMap& answer)
    {
        code = response;
        results = answer;
        loop.quit();
    }
};

PortalShot readAnswer(const QString& path, const QDateTime& asked)
{
    struct stat st { };
    const QByteArray local = QFile::encodeName(path);
    // Only a file of our own, made for this request: another user's file of
    // that name, or an old one the portal failed to replace, is no capture.
    if (lstat(local.constData(), &st) != 0)
        return failed(QStringLiteral("デスクトップポータルが渡した画像 %1 が見つかりません。"
                                     "ポータルのバックエンドのログを確かめて、やり直してください。")
                          .arg(path));
    // A link or a pipe under the name the service writes to was put there
    // by someone: the service wrote through it, and Kavri reads none of it.
    if (!S_ISREG(st.st_mode))
        return failed(QStringLiteral("デスクトップのスクリーンショットサービスが、Kavri の読まない場所 %1 "
                                     "(通常のファイルではなく、リンクやパイプなど) に画像を書きました。"
                                     "そのファイルを作った覚えがなければ削除して、やり直してください。")
                          .arg(path));
    const QFileInfo info(path);
    if (st.st_uid != geteuid() || info.lastModified() < asked.addSecs(-1))
        return failed(QStringLiteral("デスクトップポータルが古い画像か他のユーザーの画像 (%1) を渡しました。"
                                     "そのファイルを削除してから、やり直してください。")
                          .arg(path));
    // The file is the portal's copy for us wherever the desktop put it
    // (GNOME Shell: the Pictures folder, or the home folder when none is
    // named): removed once read, so that no capture leaves a file behind.
    QImageReader reader(path);
    QImage picture = reader.read();
    QFile::remove(path);
    if (picture.isNull())
        return failed(QStringLiteral("デスクトップポータルが渡した画像 %1 を読めませんでした (%2)。")
                          .arg(path, reader.errorString()));
    return PortalShot{picture.convertToFormat(QImage::Format_RGB32), QString()};
}

}  // namespace

PortalShot takePortalScreenshot(int timeoutMs)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return failed(QStringLiteral(
            "D-Bus のセッションバスに接続できないため、デスクトップポータルで画面を取り込めません。"
            "デスクトップにログインしたセッションから Kavri を起動してください。"));
    if (!bus.interface()->isServiceRegistered(kService) && !bus.interface()->startService(kService).isValid())
        return failed(kNoPortal);

    // The request object's path is known before the call, so that an
    // answer sent at once is not missed.
    const QString token = QStringLiteral("kavri%1").arg(QRandomGenerator::global()->generate());
    QString sender = bus.baseService().mid(1);
    sender.replace('.', '_');
    ResponseWaiter waiter;
    QString requestPath = kPath + QStringLiteral("/request/") + sender + '/' + token;
    bus.connect(kService, requestPath, kRequest, QStringLiteral("Response"), &waiter,
        SLOT(Response(uint, QVariantMap)));

    const QDateTime asked = QDateTime::currentDateTime();
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kScreenshot, QStringLiteral("Screenshot"));
    call << QString()
         << QVariantMap{{QStringLiteral("handle_token"), token}, {QStringLiteral("interactive"), false},
                {QStringLiteral("modal"), false}};
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        bus.disconnect(kService, requestPath, kRequest, QStringLiteral("Response"), &waiter,
            SLOT(Response(uint, QVariantMap)));
        const QString name = reply.errorName();
        if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
            return failed(kNoPortal);
        if (name == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
            name == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface"))
            return failed(QStringLiteral(
                "デスクトップポータルに画面取り込み (Screenshot) の機能がありません。"
                "デスクトップに合ったポータルのバックエンド (xdg-desktop-portal-gnome、-kde、-wlr など) を"
                "インストールして、ログインし直してください。"));
        if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
            name == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
            return failed(QStringLiteral("デスクトップポータルが %1 秒以内に応答しませんでした。"
                                         "ポータルが動いているか確かめて、やり直してください。")
                              .arg(timeoutMs / 1000));
        return failed(QStringLiteral("デスクトップポータルが画面の取り込みを断りました (%1)。"
                                     "デスクトップのプライバシー設定で Kavri にスクリーンショットを許可して、"
                                     "やり直してください。")
                          .arg(reply.errorMessage()));
    }
    // Older portals name their own request object.
    const QString handle = reply.arguments().value(0).value<QDBusObjectPath>().path();
    if (!handle.isEmpty() && handle != requestPath) {
        bus.disconnect(kService, requestPath, kRequest, QStringLiteral("Response"), &waiter,
            SLOT(Response(uint, QVariantMap)));
        requestPath = handle;
        bus.connect(kService, requestPath, kRequest, QStringLiteral("Response"), &waiter,
            SLOT(Response(uint, QVariantMap)));
    }
    if (!waiter.code) {
        QTimer::singleShot(timeoutMs, &waiter.loop, &QEventLoop::quit);
        waiter.loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    bus.disconnect(kService, requestPath, kRequest, QStringLiteral("Response"), &waiter,
        SLOT(Response(uint, QVariantMap)));
    if (!waiter.code) {
        // Closing the request tells the portal to give up on it.
        bus.call(QDBusMessage::createMethodCall(kService, requestPath, kRequest, QStringLiteral("Close")),
            QDBus::NoBlock);
        return failed(
            QStringLiteral("デスクトップポータルが %1 秒以内に画面を渡しませんでした。"
                           "許可を求める画面が出ていないか確かめてください。"
                           "出ていなければ、デスクトップのスクリーンショットサービスが応答していません。"
                           "ログインし直してから、やり直してください。")
                .arg(timeoutMs / 1000));
    }
    // Nobody was asked: a request that asks for no dialog is given up only
    // by the desktop's screenshot service itself.
    if (*waiter.code == 1)
        return failed(
            QStringLiteral("デスクトップの画面取り込みサービスが画像を作れませんでした。"
                           "ホームフォルダーにピクチャフォルダー (~/Pictures) があって書き込めるか、"
                           "デスクトップのポータルのバックエンド (xdg-desktop-portal-gnome、-kde、-wlr など) "
                           "のログを確かめて、"
                           "やり直してください。"));
    if (*waiter.code != 0)
        return failed(QStringLiteral("画面の取り込みが許可されませんでした。"
                                     "デスクトップのプライバシー設定で Kavri にスクリーンショットを許可して、"
                                     "やり直してください。"));
    const QUrl uri(waiter.results.value(QStringLiteral("uri")).toString());
    if (!uri.isLocalFile())
        return failed(QStringLiteral("デスクトップポータルが画像のファイルを知らせませんでした。"
                                     "ポータルのバックエンドを確かめて、やり直してください。"));
    return readAnswer(uri.toLocalFile(), asked);
}

#include "portal_screenshot.moc"
