#include "serviceclient.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusServiceWatcher>

const QString ServiceClient::serviceName
    = QStringLiteral("org.tarnel.Authenticate.Fingerprint.Goodix");
const QString ServiceClient::objectPath = QStringLiteral("/finger");

namespace {

// Serves success as well: fromDBus() maps an error of type NoError to an empty ServiceError, which
// tests false.
ServiceError finish(QDBusPendingCall call)
{
    call.waitForFinished();
    return ServiceError::fromDBus(call.error());
}

} // namespace

ServiceClient::ServiceClient(const QDBusConnection &connection, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_proxy(serviceName, objectPath, connection)
{ }

ServiceError ServiceClient::connectionError() const
{
    return m_connection.isConnected() ? ServiceError() : ServiceError::noBus();
}

ServiceError ServiceClient::readProperties(QVariantMap *properties, int timeoutMs)
{
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
    call << m_proxy.interface();
    const QDBusReply<QVariantMap> reply = m_connection.call(call, QDBus::Block, timeoutMs);
    if (!reply.isValid())
        return ServiceError::fromDBus(reply.error());
    *properties = reply.value();
    return ServiceError();
}

bool ServiceClient::isRunning() const
{
    const QDBusConnectionInterface *bus = m_connection.interface();
    return bus && bus->isServiceRegistered(serviceName).value();
}

ServiceError ServiceClient::claim(const QString &id)
{
    // One Claim method serves both directions: true claims, and false, as in release(), gives
    // back.
    return finish(m_proxy.Claim(id, true));
}

ServiceError ServiceClient::release(const QString &id)
{
    return finish(m_proxy.Claim(id, false));
}

ServiceError ServiceClient::enroll(const QString &id, const QString &finger)
{
    return finish(m_proxy.Enroll(id, finger));
}

ServiceError ServiceClient::stopEnroll()
{
    return finish(m_proxy.StopEnroll());
}

ServiceError ServiceClient::verify()
{
    // The service ignores the finger: identification looks at all of them.
    return finish(m_proxy.Verify(QString()));
}

ServiceError ServiceClient::stopVerify()
{
    return finish(m_proxy.StopVerify());
}

ServiceError ServiceClient::listFingers(const QString &id, QStringList *fingers)
{
    QDBusPendingReply<QStringList> reply = m_proxy.ListFingers(id);
    // finish() receives a copy, but copies of a pending call share their state, so reply holds the
    // value once finish() returns.
    const ServiceError error = finish(reply);
    if (!error)
        *fingers = reply.value();
    return error;
}

ServiceError ServiceClient::renameFinger(
    const QString &id, const QString &finger, const QString &newName)
{
    return finish(m_proxy.RenameFinger(id, finger, newName));
}

ServiceError ServiceClient::deleteFinger(const QString &id, const QString &finger)
{
    return finish(m_proxy.DeleteFinger(id, finger));
}

ServiceError ServiceClient::deleteAllFingers(const QString &id)
{
    return finish(m_proxy.DeleteAllFingers(id));
}

void ServiceClient::watchStatus()
{
    // The watcher doubles as the mark that the subscription exists. Connecting a second time would
    // emit status twice for each signal.
    if (m_watcher)
        return;
    m_watcher = new QDBusServiceWatcher(
        serviceName, m_connection, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(
        m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, &ServiceClient::serviceLost);
    // Both signals carry the same arguments, so the kind is added here; StatusEvent needs it to
    // name the code.
    connect(&m_proxy, &OrgTarnelAuthenticateFingerprintGoodixInterface::EnrollStatus, this,
        [this](const QString &id, int code, const QString &msg) {
            Q_EMIT status(StatusEvent(StatusEvent::Kind::Enroll, id, code, msg));
        });
    connect(&m_proxy, &OrgTarnelAuthenticateFingerprintGoodixInterface::VerifyStatus, this,
        [this](const QString &id, int code, const QString &msg) {
            Q_EMIT status(StatusEvent(StatusEvent::Kind::Verify, id, code, msg));
        });
}
