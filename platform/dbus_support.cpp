#include "dbus_support.h"

#include <QDBusMessage>
#include <QObject>

#include <utility>

namespace DBusSupport {

SignalSubscription::SignalSubscription(
    const QDBusConnection& bus, Signal signal, QObject* receiver, const char* slot)
    : bus_(bus), signal_(std::move(signal)), receiver_(receiver), slot_(slot)
{
    connect();
}

SignalSubscription::SignalSubscription(SignalSubscription&& other) noexcept
    : bus_(other.bus_),
      signal_(std::move(other.signal_)),
      receiver_(std::exchange(other.receiver_, nullptr)),
      slot_(other.slot_)
{
}

SignalSubscription& SignalSubscription::operator=(SignalSubscription&& other) noexcept
{
    if (this != &other) {
        disconnect();
        bus_ = other.bus_;
        signal_ = std::move(other.signal_);
        receiver_ = std::exchange(other.receiver_, nullptr);
        slot_ = other.slot_;
    }
    return *this;
}

SignalSubscription::~SignalSubscription() { disconnect(); }

void SignalSubscription::moveTo(const QString& path)
{
    if (path == signal_.path)
        return;
    disconnect();
    signal_.path = path;
    connect();
}

void SignalSubscription::connect()
{
    if (receiver_)
        bus_.connect(signal_.service, signal_.path, signal_.interface, signal_.name, receiver_, slot_);
}

void SignalSubscription::disconnect()
{
    if (receiver_)
        bus_.disconnect(signal_.service, signal_.path, signal_.interface, signal_.name, receiver_, slot_);
}

CallFault faultOf(const QDBusMessage& reply)
{
    const QString name = reply.errorName();
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
        return CallFault::NoService;
    if (name == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
        name == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface") ||
        name == QLatin1String("org.freedesktop.DBus.Error.UnknownObject"))
        return CallFault::NoSuchMethod;
    if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        name == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
        return CallFault::NoAnswer;
    return CallFault::Refused;
}

}  // namespace DBusSupport
