#pragma once
// What the portal and KWin code share of D-Bus: a signal subscription that
// ends with its owner, and what a failed call's reply means.

#include <QDBusConnection>
#include <QString>

class QDBusMessage;
class QObject;

namespace DBusSupport {

// One signal of one object, delivered to a receiver's slot for as long as
// the subscription lives.
class SignalSubscription {
public:
    struct Signal {
        QString service;
        QString path;
        QString interface;
        QString name;
    };

    SignalSubscription(const QDBusConnection& bus, Signal signal, QObject* receiver, const char* slot);
    SignalSubscription(SignalSubscription&& other) noexcept;
    SignalSubscription& operator=(SignalSubscription&& other) noexcept;
    SignalSubscription(const SignalSubscription&) = delete;
    SignalSubscription& operator=(const SignalSubscription&) = delete;
    ~SignalSubscription();

    // The same signal from another object of the service, from now on.
    void moveTo(const QString& path);
    const QString& path() const { return signal_.path; }

private:
    void connect();
    void disconnect();

    QDBusConnection bus_;
    Signal signal_;
    QObject* receiver_;  // null once moved from
    const char* slot_;
};

// Why a call failed, as far as the bus itself tells.
enum class CallFault {
    NoService,  // nobody owns the name, and the bus could not start it
    NoSuchMethod,  // the object, interface or method is not there
    NoAnswer,  // the service did not answer in time
    Refused,  // the service's own error: its name and message say why
};

// What an error reply means.
CallFault faultOf(const QDBusMessage& reply);

}  // namespace DBusSupport
