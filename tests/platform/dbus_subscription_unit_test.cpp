// A signal subscription on a private bus of the test's own: heard while it
// lives, from the object it was moved to, by whoever it was handed to,
// and no longer once it ends.
#include "platform/dbus_support.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>
#include <optional>

namespace {

const QString kService = QStringLiteral("org.kavri.SubscriptionTest");
const QString kInterface = QStringLiteral("org.kavri.Request");

class Listener : public QObject {
    Q_OBJECT
public:
    QStringList heard;
public slots:
    void Response(const QString& what) { heard << what; }
};

class DBusSubscriptionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        daemon_.start(
            QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        ASSERT_TRUE(daemon_.waitForStarted()) << "dbus-daemon is not installed";
        ASSERT_TRUE(daemon_.waitForReadyRead(10000));
        const QString address = QString::fromUtf8(daemon_.readLine()).trimmed();
        sender_.emplace(QDBusConnection::connectToBus(address, QStringLiteral("sender")));
        listener_.emplace(QDBusConnection::connectToBus(address, QStringLiteral("listener")));
        ASSERT_TRUE(sender_->isConnected() && listener_->isConnected());
        ASSERT_TRUE(sender_->registerService(kService));
    }

    void TearDown() override
    {
        sender_.reset();
        listener_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("sender"));
        QDBusConnection::disconnectFromBus(QStringLiteral("listener"));
        daemon_.kill();
        daemon_.waitForFinished();
    }

    // Subscribed once the bus has the match rule: a call on the same
    // connection comes back only after the bus has handled the rule, so a
    // signal the other connection sends from then on reaches the listener.
    DBusSupport::SignalSubscription subscribe(const QString& path)
    {
        DBusSupport::SignalSubscription subscription(*listener_,
            {kService, path, kInterface, QStringLiteral("Response")}, &listener, SLOT(Response(QString)));
        roundTrip();
        return subscription;
    }

    void roundTrip()
    {
        listener_->call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("GetId")));
    }

    void emitOn(const QString& path, const QString& what)
    {
        QDBusMessage signal = QDBusMessage::createSignal(path, kInterface, QStringLiteral("Response"));
        signal << what;
        ASSERT_TRUE(sender_->send(signal));
    }

    // What was heard up to a last signal the listener is sure to hear: the
    // bus keeps one sender's signals in order, so nothing earlier is on
    // its way still.
    QStringList heardUpTo(const QString& path)
    {
        const auto marker = subscribe(path);
        emitOn(path, QStringLiteral("end"));
        QElapsedTimer waited;
        waited.start();
        while (!listener.heard.contains(QStringLiteral("end")) && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QStringList heard = std::exchange(listener.heard, {});
        EXPECT_EQ(heard.takeLast(), QStringLiteral("end"));
        return heard;
    }

    Listener listener;

private:
    QProcess daemon_;
    std::optional<QDBusConnection> sender_;
    std::optional<QDBusConnection> listener_;
};

TEST_F(DBusSubscriptionTest, HearsItsObjectWhileItLivesAndWhereverItMoves)
{
    {
        auto response = subscribe(QStringLiteral("/request/ours"));
        emitOn(QStringLiteral("/request/other"), QStringLiteral("other object"));
        emitOn(QStringLiteral("/request/ours"), QStringLiteral("ours"));
        EXPECT_EQ(heardUpTo(QStringLiteral("/marker1")), QStringList{QStringLiteral("ours")});

        // An older portal names its own request object.
        response.moveTo(QStringLiteral("/request/portals"));
        roundTrip();
        emitOn(QStringLiteral("/request/ours"), QStringLiteral("left"));
        emitOn(QStringLiteral("/request/portals"), QStringLiteral("moved"));
        EXPECT_EQ(heardUpTo(QStringLiteral("/marker2")), QStringList{QStringLiteral("moved")});

        // Handed on, it stays subscribed when the one it came from ends.
        std::optional<DBusSupport::SignalSubscription> handedOn(std::move(response));
        {
            auto ended = std::move(*handedOn);
            handedOn.reset();
            emitOn(QStringLiteral("/request/portals"), QStringLiteral("handed on"));
            EXPECT_EQ(heardUpTo(QStringLiteral("/marker3")), QStringList{QStringLiteral("handed on")});
        }
        emitOn(QStringLiteral("/request/portals"), QStringLiteral("after its end"));
    }
    EXPECT_EQ(heardUpTo(QStringLiteral("/marker4")), QStringList{});
}

}  // namespace

int main(int argc, char** argv)
{
    // QtDBus delivers signals through the application's event loop.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "dbus_subscription_unit_test.moc"
