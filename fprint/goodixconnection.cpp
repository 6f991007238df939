#include "goodixconnection.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

const QString GoodixConnection::serviceName
    = QStringLiteral("org.tarnel.Authenticate.Fingerprint.Goodix");
const QString GoodixConnection::objectPath = QStringLiteral("/finger");
const QString GoodixConnection::interfaceName
    = QStringLiteral("org.tarnel.Authenticate.Fingerprint.Goodix");

namespace {

const QString busService = QStringLiteral("org.freedesktop.DBus");
const QString busPath = QStringLiteral("/org/freedesktop/DBus");
// Starting the service loads the sensor library, which may take a while.
constexpr int startTimeoutMs = 25000;
constexpr int claimedState = 2;

QDBusMessage busCall(const QString &method, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(busService, busPath, busService, method);
    call.setArguments(arguments);
    return call;
}

} // namespace

GoodixConnection::GoodixConnection(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
    // Any sender: the sender is checked against the recorded owner.
    m_bus.connect(QString(), objectPath, interfaceName, QStringLiteral("VerifyStatus"), this,
        SLOT(onVerifyStatus(QString, int, QString, QDBusMessage)));
    m_bus.connect(QString(), objectPath, interfaceName, QStringLiteral("EnrollStatus"), this,
        SLOT(onEnrollStatus(QString, int, QString, QDBusMessage)));
    m_bus.connect(busService, busPath, busService, QStringLiteral("NameOwnerChanged"),
        QStringList {serviceName}, QString(), this,
        SLOT(onOwnerChanged(QString, QString, QString)));
}

bool GoodixConnection::reach(QString *why)
{
    QDBusMessage owner = m_bus.call(
        busCall(QStringLiteral("GetNameOwner"), {serviceName}), QDBus::Block, callTimeoutMs);
    if (owner.type() != QDBusMessage::ReplyMessage) {
        // Not running: started by bus activation, if the bus knows how.
        const QDBusMessage started
            = m_bus.call(busCall(QStringLiteral("StartServiceByName"), {serviceName, 0u}),
                QDBus::Block, startTimeoutMs);
        if (started.type() != QDBusMessage::ReplyMessage) {
            *why = QStringLiteral("the reader's service cannot be started: ")
                + started.errorMessage();
            return false;
        }
        owner = m_bus.call(
            busCall(QStringLiteral("GetNameOwner"), {serviceName}), QDBus::Block, callTimeoutMs);
    }
    if (owner.type() != QDBusMessage::ReplyMessage) {
        *why = QStringLiteral("the reader's service is not running: ") + owner.errorMessage();
        return false;
    }
    m_owner = owner.arguments().value(0).toString();
    return true;
}

void GoodixConnection::reachLater(std::function<void(bool)> done)
{
    auto *owner = new QDBusPendingCallWatcher(
        m_bus.asyncCall(busCall(QStringLiteral("GetNameOwner"), {serviceName}), callTimeoutMs),
        this);
    connect(owner, &QDBusPendingCallWatcher::finished, this,
        [this, done](QDBusPendingCallWatcher *found) {
            found->deleteLater();
            if (!found->isError()) {
                done(true);
                return;
            }
            auto *started = new QDBusPendingCallWatcher(
                m_bus.asyncCall(busCall(QStringLiteral("StartServiceByName"), {serviceName, 0u}),
                    startTimeoutMs),
                this);
            connect(started, &QDBusPendingCallWatcher::finished, this,
                [done](QDBusPendingCallWatcher *reply) {
                    reply->deleteLater();
                    done(!reply->isError());
                });
        });
}

bool GoodixConnection::call(
    const QString &method, const QVariantList &arguments, QDBusMessage *reply, QString *why)
{
    if (m_owner.isEmpty()) {
        *why = QStringLiteral("the reader's service is not reached");
        return false;
    }
    QDBusMessage message
        = QDBusMessage::createMethodCall(m_owner, objectPath, interfaceName, method);
    message.setArguments(arguments);
    *reply = m_bus.call(message, QDBus::Block, callTimeoutMs);
    if (reply->type() != QDBusMessage::ReplyMessage) {
        *why = method + QStringLiteral(": ") + reply->errorMessage();
        return false;
    }
    return true;
}

bool GoodixConnection::deviceClaimed(bool *claimed, QString *why)
{
    if (m_owner.isEmpty()) {
        *why = QStringLiteral("the reader's service is not reached");
        return false;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(m_owner, objectPath,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << interfaceName << QStringLiteral("State");
    const QDBusMessage reply = m_bus.call(get, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        *why = QStringLiteral("State: ") + reply.errorMessage();
        return false;
    }
    *claimed = reply.arguments().value(0).value<QDBusVariant>().variant().toInt() == claimedState;
    return true;
}

bool GoodixConnection::claim(const QString &id, bool claimed, QString *why)
{
    QDBusMessage reply;
    return call(QStringLiteral("Claim"), {id, claimed}, &reply, why);
}

bool GoodixConnection::listFingers(const QString &id, QStringList *fingers, QString *why)
{
    QDBusMessage reply;
    if (!call(QStringLiteral("ListFingers"), {id}, &reply, why))
        return false;
    *fingers = reply.arguments().value(0).toStringList();
    return true;
}

bool GoodixConnection::deleteFinger(const QString &id, const QString &finger, QString *why)
{
    QDBusMessage reply;
    return call(QStringLiteral("DeleteFinger"), {id, finger}, &reply, why);
}

bool GoodixConnection::deleteAllFingers(const QString &id, QString *why)
{
    QDBusMessage reply;
    return call(QStringLiteral("DeleteAllFingers"), {id}, &reply, why);
}

bool GoodixConnection::stopVerify(QString *why)
{
    QDBusMessage reply;
    return call(QStringLiteral("StopVerify"), {}, &reply, why);
}

bool GoodixConnection::stopEnroll(QString *why)
{
    QDBusMessage reply;
    return call(QStringLiteral("StopEnroll"), {}, &reply, why);
}

QDBusPendingCall GoodixConnection::verify()
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        m_owner, objectPath, interfaceName, QStringLiteral("Verify"));
    message << QString();
    return m_bus.asyncCall(message, callTimeoutMs);
}

QDBusPendingCall GoodixConnection::enroll(const QString &id, const QString &finger)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        m_owner, objectPath, interfaceName, QStringLiteral("Enroll"));
    message << id << finger;
    return m_bus.asyncCall(message, callTimeoutMs);
}

bool GoodixConnection::fromService(const QDBusMessage &message) const
{
    return !m_owner.isEmpty() && message.service() == m_owner;
}

void GoodixConnection::onVerifyStatus(
    const QString &id, int code, const QString &text, const QDBusMessage &message)
{
    if (fromService(message))
        Q_EMIT verifyStatus(id, code, text);
}

void GoodixConnection::onEnrollStatus(
    const QString &id, int code, const QString &text, const QDBusMessage &message)
{
    if (fromService(message))
        Q_EMIT enrollStatus(id, code, text);
}

void GoodixConnection::onOwnerChanged(const QString &name, const QString &oldOwner, const QString &)
{
    if (name != serviceName || m_owner.isEmpty() || oldOwner != m_owner)
        return;
    m_owner.clear();
    Q_EMIT serviceLost();
}
