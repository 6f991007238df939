/*
 * Asks the bus daemon about a connection, by its bus name, without blocking. Both methods send one
 * call and pass the answer to `done` later, from the event loop; a failed call is reported as 0 or
 * false, not as an error.
 */
#include "callerprocess.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

namespace {

QDBusMessage busCall(const QString &method, const QString &name)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"), method);
    call << name;
    return call;
}

} // namespace

CallerProcess::CallerProcess(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{ }

// 0 means the process is unknown, for instance because the connection has already gone; `done`
// must not take it for a real process id.
void CallerProcess::processId(const QString &busName, std::function<void(uint)> done)
{
    auto *answer = new QDBusPendingCallWatcher(
        m_bus.asyncCall(busCall(QStringLiteral("GetConnectionUnixProcessID"), busName)), this);
    connect(
        answer, &QDBusPendingCallWatcher::finished, this, [done](QDBusPendingCallWatcher *watcher) {
            watcher->deleteLater();
            const QDBusMessage reply = watcher->reply();
            done(reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toUInt()
                                                            : 0);
        });
}

// False covers a failed query as well as a name without an owner, so only true says that the
// connection was there when the bus answered.
void CallerProcess::stillConnected(const QString &busName, std::function<void(bool)> done)
{
    // A unique name is never given twice, and a connection ends with its
    // process unless that handed its socket on.
    auto *answer = new QDBusPendingCallWatcher(
        m_bus.asyncCall(busCall(QStringLiteral("NameHasOwner"), busName)), this);
    connect(
        answer, &QDBusPendingCallWatcher::finished, this, [done](QDBusPendingCallWatcher *watcher) {
            watcher->deleteLater();
            const QDBusMessage reply = watcher->reply();
            done(reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool());
        });
}
