/*
 * Finds out whether a user is present in two rounds of asynchronous calls to the login manager:
 * the list of sessions first, then the properties of each session the user has on a seat. The
 * replies of the second round share one counter, and the last of them calls the callback. The
 * watchers are children of the SeatSessions object, so destroying it drops an answer still
 * pending.
 */
#include "seatsessions.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QVariantMap>

#include <memory>

namespace {

const QString loginService = QStringLiteral("org.freedesktop.login1");
const QString loginPath = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");
// Bounds each call, not the whole question: the second round starts after the first has answered,
// so an answer may take nearly 5000 + 5000 ms.
constexpr int loginTimeoutMs = 5000;

} // namespace

SeatSessions::SeatSessions(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{ }

void SeatSessions::presence(uint uid, Callback done)
{
    QDBusMessage list = QDBusMessage::createMethodCall(
        loginService, loginPath, managerInterface, QStringLiteral("ListSessions"));
    // A login manager is not started for the bridge: where none runs, the
    // machine has none.
    list.setAutoStartService(false);
    auto *listed = new QDBusPendingCallWatcher(m_bus.asyncCall(list, loginTimeoutMs), this);
    connect(listed, &QDBusPendingCallWatcher::finished, this,
        [this, uid, done](QDBusPendingCallWatcher *watcher) {
            // Deferred, since the watcher is still emitting the signal that runs this handler.
            watcher->deleteLater();
            const QDBusMessage reply = watcher->reply();
            // A time-out arrives here as an error reply. The signature must match because the
            // extraction below reads exactly these five fields in this order.
            if (reply.type() != QDBusMessage::ReplyMessage
                || reply.signature() != QLatin1String("a(susso)")) {
                done(Presence::Unknown);
                return;
            }
            // The user's sessions on a seat; each is asked whether it is
            // active and local.
            QList<QDBusObjectPath> seated;
            const QDBusArgument sessions = reply.arguments().value(0).value<QDBusArgument>();
            sessions.beginArray();
            while (!sessions.atEnd()) {
                QString id, name, seat;
                uint owner = 0;
                QDBusObjectPath path;
                sessions.beginStructure();
                sessions >> id >> owner >> name >> seat >> path;
                sessions.endStructure();
                if (owner == uid && !seat.isEmpty())
                    seated << path;
            }
            sessions.endArray();
            // Without this return no second call would be made, and so nothing would ever call
            // done.
            if (seated.isEmpty()) {
                done(Presence::Absent);
                return;
            }
            struct Count
            {
                int waiting;
                bool active = false;
            };
            // Shared by the handlers below, which run after this one has returned; the last one
            // released frees it.
            auto count = std::make_shared<Count>(Count {int(seated.size())});
            for (const QDBusObjectPath &path : qAsConst(seated)) {
                QDBusMessage get = QDBusMessage::createMethodCall(loginService, path.path(),
                    QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
                get << sessionInterface;
                get.setAutoStartService(false);
                auto *asked
                    = new QDBusPendingCallWatcher(m_bus.asyncCall(get, loginTimeoutMs), this);
                connect(asked, &QDBusPendingCallWatcher::finished, this,
                    [count, done](QDBusPendingCallWatcher *answer) {
                        answer->deleteLater();
                        const QDBusMessage properties = answer->reply();
                        if (properties.type() == QDBusMessage::ReplyMessage) {
                            const QVariantMap values = qdbus_cast<QVariantMap>(
                                properties.arguments().value(0).value<QDBusArgument>());
                            // A missing property reads as false: without Active the session does
                            // not count, without Remote it counts as local.
                            if (values.value(QStringLiteral("Active")).toBool()
                                && !values.value(QStringLiteral("Remote")).toBool())
                                count->active = true;
                        }
                        // Failed replies count down too, as sessions that are not active. With two
                        // sessions, one failing and one active and local, waiting goes 2, 1, 0 and
                        // the answer is Active; if both fail it is Absent.
                        if (--count->waiting == 0)
                            done(count->active ? Presence::Active : Presence::Absent);
                    });
            }
        });
}
