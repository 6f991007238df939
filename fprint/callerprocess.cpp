#include "callerprocess.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFile>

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

bool CallerProcess::readRealUid(uint pid, uint *uid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (;;) {
        const QByteArray line = status.readLine(4096);
        if (line.isEmpty())
            return false;
        // "Uid:" real, effective, saved, filesystem.
        if (line.startsWith("Uid:")) {
            bool ok = false;
            *uid = line.mid(4).simplified().split(' ').value(0).toUInt(&ok);
            return ok;
        }
    }
}

void CallerProcess::identify(const QString &busName, Callback done)
{
    auto *pidAnswer = new QDBusPendingCallWatcher(
        m_bus.asyncCall(busCall(QStringLiteral("GetConnectionUnixProcessID"), busName)), this);
    connect(pidAnswer, &QDBusPendingCallWatcher::finished, this,
        [this, busName, done](QDBusPendingCallWatcher *watcher) {
            watcher->deleteLater();
            const QDBusMessage reply = watcher->reply();
            Identity identity;
            if (reply.type() != QDBusMessage::ReplyMessage) {
                done(identity);
                return;
            }
            identity.pid = reply.arguments().value(0).toUInt();
            if (identity.pid == 0 || !readRealUid(identity.pid, &identity.realUid)) {
                done(identity);
                return;
            }
            // Read before the bus is asked again: if the connection is still
            // there now, the process read was the one that made it (a unique
            // name is never given twice, and a connection ends with its
            // process unless that handed its socket on).
            auto *alive = new QDBusPendingCallWatcher(
                m_bus.asyncCall(busCall(QStringLiteral("NameHasOwner"), busName)), this);
            connect(alive, &QDBusPendingCallWatcher::finished, this,
                [identity, done](QDBusPendingCallWatcher *answer) mutable {
                    answer->deleteLater();
                    const QDBusMessage owned = answer->reply();
                    identity.known = owned.type() == QDBusMessage::ReplyMessage
                        && owned.arguments().value(0).toBool();
                    done(identity);
                });
        });
}
