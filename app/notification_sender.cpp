// The notification's sender (notification.h): reads the notice on
// standard input, shows it through org.freedesktop.Notifications, says on
// standard output whether it was shown, and, where it offered "開く", waits
// for the click or the notification's end.
#include "notification.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QProcess>
#include <QTimer>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QString kService = "org.freedesktop.Notifications";
const QString kPath = "/org/freedesktop/Notifications";
constexpr int kCallTimeoutMs = 3000;
// A notification nobody clicked for this long is taken as forgotten.
constexpr int kLongestWaitMs = 30 * 60 * 1000;

// The image-data hint: width, height, row stride, alpha, bits a sample,
// channels, the pixels.
struct ImageData {
    QImage rgb;  // QImage::Format_RGB888
};

QDBusArgument& operator<<(QDBusArgument& out, const ImageData& image)
{
    const QImage& p = image.rgb;
    out.beginStructure();
    out << p.width() << p.height() << int(p.bytesPerLine()) << false << 8
        << 3
        // Servers take the last row without its filler.
        << QByteArray(reinterpret_cast<const char*>(p.constBits()),
               p.bytesPerLine() * (p.height() - 1) + p.width() * 3);
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, ImageData&) { return in; }

}  // namespace

Q_DECLARE_METATYPE(ImageData)

namespace {

QByteArray standardInput()
{
    QByteArray input;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return input;
        input.append(buffer, n);
    }
}

// The one line for the waiting run; standard output then leads nowhere,
// so that the run's caller does not wait for our end.
void answer(const QString& missed)
{
    const QByteArray line = missed.toUtf8().replace('\n', ' ') + "\n";
    (void)!::write(STDOUT_FILENO, line.constData(), size_t(line.size()));
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
}

class Sender : public QObject {
    Q_OBJECT
public:
    explicit Sender(Notification::Notice notice) : notice_(std::move(notice)) { }

    // Shows the notice; an empty text, else why not.
    QString send()
    {
        if (!bus_.isConnected())
            return "no session bus (" + bus_.lastError().message() + ")";
        const QDBusMessage asked =
            bus_.call(QDBusMessage::createMethodCall(kService, kPath, kService, "GetCapabilities"),
                QDBus::Block, kCallTimeoutMs);
        if (asked.type() != QDBusMessage::ReplyMessage)
            return kService + ": " + asked.errorMessage();
        const QStringList capabilities = asked.arguments().value(0).toStringList();
        const bool markup = capabilities.contains("body-markup");
        offersOpen_ = !notice_.file.isEmpty() && capabilities.contains("actions");
        if (offersOpen_) {
            bus_.connect(
                kService, kPath, kService, "ActionInvoked", this, SLOT(actionInvoked(uint, QString)));
            // Sent before the click's ActionInvoked where the compositor
            // gives the server a token (mako on sway does).
            bus_.connect(kService, kPath, kService, "ActivationToken", this,
                SLOT(activationTokenGiven(uint, QString)));
            bus_.connect(kService, kPath, kService, "NotificationClosed", this, SLOT(closed(uint, uint)));
            // A server that is gone will tell of no click.
            auto* watcher =
                new QDBusServiceWatcher(kService, bus_, QDBusServiceWatcher::WatchForUnregistration, this);
            QObject::connect(watcher, &QDBusServiceWatcher::serviceUnregistered, &QCoreApplication::quit);
        }
        QVariantMap hints{{"desktop-entry", "kavri"}};
        if (!notice_.thumbnail.isNull()) {
            qDBusRegisterMetaType<ImageData>();
            hints.insert("image-data",
                QVariant::fromValue(ImageData{notice_.thumbnail.convertToFormat(QImage::Format_RGB888)}));
        }
        const QStringList actions = offersOpen_ ? QStringList{"default", "開く"} : QStringList{};
        QDBusMessage notify = QDBusMessage::createMethodCall(kService, kPath, kService, "Notify");
        notify << "Kavri" << uint(0) << "kavri" << notice_.summary
               << (markup ? notice_.body.toHtmlEscaped() : notice_.body) << actions << hints << int(-1);
        const QDBusMessage shown = bus_.call(notify, QDBus::Block, kCallTimeoutMs);
        if (shown.type() != QDBusMessage::ReplyMessage)
            return kService + ": " + shown.errorMessage();
        id_ = shown.arguments().value(0).toUInt();
        return QString();
    }

    bool waitsForTheClick() const { return offersOpen_; }

private slots:
    void activationTokenGiven(uint id, const QString& token)
    {
        if (id == id_)
            activationToken_ = token;
    }
    void actionInvoked(uint id, const QString& key)
    {
        if (id != id_ || key != "default")
            return;
        // The viewer is started by name, with the file as its one argument;
        // the click's token lets the viewer's window take the focus, which
        // a Wayland compositor gives no window that comes unasked.
        QProcess viewer;
        viewer.setProgram("xdg-open");
        viewer.setArguments({notice_.file});
        if (!activationToken_.isEmpty()) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ? "DESKTOP_STARTUP_ID"
                                                                              : "XDG_ACTIVATION_TOKEN",
                activationToken_);
            viewer.setProcessEnvironment(environment);
        }
        viewer.startDetached();
        QCoreApplication::quit();
    }
    void closed(uint id, uint)
    {
        if (id == id_)
            QCoreApplication::quit();
    }

private:
    Notification::Notice notice_;
    QDBusConnection bus_ = QDBusConnection::sessionBus();
    bool offersOpen_ = false;
    uint id_ = 0;
    QString activationToken_;
};

}  // namespace

int Notification::runSender(int& argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::optional<Notification::Notice> notice = Notification::deserialized(standardInput());
    if (!notice) {
        answer("the notice did not reach its sender whole");
        return 1;
    }
    Sender sender(*notice);
    const QString missed = sender.send();
    answer(missed);
    if (!missed.isEmpty() || !sender.waitsForTheClick())
        return 0;
    QTimer::singleShot(kLongestWaitMs, &app, &QCoreApplication::quit);
    return app.exec();
}

#include "notification_sender.moc"
