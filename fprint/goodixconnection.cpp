/*
 * Keeps one proxy addressed to the unique bus name of whichever connection owns the service's
 * name, and relays that proxy's status signals. Only reach() creates the proxy, through attach();
 * until it has succeeded, service() yields null and the calls fail with a reason. The bool calls
 * block: they fetch the proxy from service() and wait in answered(), or read a property. verify()
 * and enroll() hand the pending call back instead. When the bus reports that the owner has gone,
 * the proxy is dropped and serviceLost() is emitted, after which a new reach() is needed.
 */
#include "goodixconnection.h"

#include "goodixinterface.h"
#include "statuscodes.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

const QString GoodixConnection::serviceName
    = QStringLiteral("org.tarnel.Authenticate.Fingerprint.Goodix");
const QString GoodixConnection::objectPath = QStringLiteral("/finger");

namespace {

const QString busService = QStringLiteral("org.freedesktop.DBus");
const QString busPath = QStringLiteral("/org/freedesktop/DBus");
// Starting the service loads the sensor library, which may take a while.
constexpr int startTimeoutMs = 25000;

// The variants' types become the D-Bus signature of the call, so StartServiceByName is given 0u:
// its flags argument is an unsigned 32-bit integer, and a plain 0 would go out as a signed one.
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
    // The serviceName argument is a match on the signal's first argument, so the bus does not wake
    // the bridge for other names. The slot is looked up by its text, so its signature here must
    // stay in step with the header.
    m_bus.connect(busService, busPath, busService, QStringLiteral("NameOwnerChanged"),
        QStringList {serviceName}, QString(), this,
        SLOT(onOwnerChanged(QString, QString, QString)));
}

// Defined here because the header only forward-declares Proxy, and deleting it through unique_ptr
// needs the full type.
GoodixConnection::~GoodixConnection() = default;

void GoodixConnection::attach(const QString &owner)
{
    // Assigning destroys the proxy of an earlier reach() together with its signal connections, so
    // reaching twice does not relay a status twice.
    m_service = std::make_unique<Proxy>(owner, objectPath, m_bus);
    // The timeout belongs to the proxy, not to the bus connection, so each new proxy needs it set
    // again.
    m_service->setTimeout(callTimeoutMs);
    // A proxy of a unique name receives that connection's signals only.
    connect(m_service.get(), &Proxy::VerifyStatus, this, &GoodixConnection::verifyStatus);
    connect(m_service.get(), &Proxy::EnrollStatus, this, &GoodixConnection::enrollStatus);
}

GoodixConnection::Proxy *GoodixConnection::service(QString *why) const
{
    if (!m_service)
        *why = QStringLiteral("the reader's service is not reached");
    return m_service.get();
}

bool GoodixConnection::answered(const char *method, QDBusPendingCall call, QString *why)
{
    call.waitForFinished();
    if (!call.isError())
        return true;
    *why = QLatin1String(method) + QStringLiteral(": ") + call.error().message();
    return false;
}

// May block for about 35 s at worst: 5 s for the first query, 25 s for the start and 5 s for the
// second query. A failure leaves m_service as it was.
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
        // The reply to the start holds only a result code, so the owner's unique name has to be
        // asked for again.
        owner = m_bus.call(
            busCall(QStringLiteral("GetNameOwner"), {serviceName}), QDBus::Block, callTimeoutMs);
    }
    if (owner.type() != QDBusMessage::ReplyMessage) {
        *why = QStringLiteral("the reader's service is not running: ") + owner.errorMessage();
        return false;
    }
    attach(owner.arguments().value(0).toString());
    return true;
}

// Does not call attach(): true means only that the name has an owner or that the start was
// answered without error, and the other calls still need reach().
void GoodixConnection::reachLater(std::function<void(bool)> done)
{
    auto *owner = new QDBusPendingCallWatcher(
        m_bus.asyncCall(busCall(QStringLiteral("GetNameOwner"), {serviceName}), callTimeoutMs),
        this);
    // With this object as context, neither callback runs once it is destroyed, and done is then
    // not called.
    connect(owner, &QDBusPendingCallWatcher::finished, this,
        [this, done](QDBusPendingCallWatcher *found) {
            // Deleted later because the watcher is still emitting the signal being handled.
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

bool GoodixConnection::deviceClaimed(bool *claimed, QString *why)
{
    Proxy *proxy = service(why);
    if (!proxy)
        return false;
    // Reading the property is a blocking call to the service; a failed one gives an invalid
    // variant, which must not be taken for state 0.
    const QVariant state = proxy->property("State");
    if (!state.isValid()) {
        *why = QStringLiteral("State: ") + proxy->lastError().message();
        return false;
    }
    *claimed = state.toInt() == DeviceState::Claimed;
    return true;
}

bool GoodixConnection::claim(const QString &id, bool claimed, QString *why)
{
    Proxy *proxy = service(why);
    // The && keeps a null proxy from being called, and why comes from whichever step failed.
    return proxy && answered("Claim", proxy->Claim(id, claimed), why);
}

bool GoodixConnection::listFingers(const QString &id, QStringList *fingers, QString *why)
{
    Proxy *proxy = service(why);
    if (!proxy)
        return false;
    // The copy passed to answered() shares its state with reply, so the list can be read here once
    // that wait is over.
    QDBusPendingReply<QStringList> reply = proxy->ListFingers(id);
    if (!answered("ListFingers", reply, why))
        return false;
    *fingers = reply.value();
    return true;
}

bool GoodixConnection::deleteFinger(const QString &id, const QString &finger, QString *why)
{
    Proxy *proxy = service(why);
    return proxy && answered("DeleteFinger", proxy->DeleteFinger(id, finger), why);
}

bool GoodixConnection::deleteAllFingers(const QString &id, QString *why)
{
    Proxy *proxy = service(why);
    return proxy && answered("DeleteAllFingers", proxy->DeleteAllFingers(id), why);
}

bool GoodixConnection::stopVerify(QString *why)
{
    Proxy *proxy = service(why);
    return proxy && answered("StopVerify", proxy->StopVerify(), why);
}

bool GoodixConnection::stopEnroll(QString *why)
{
    Proxy *proxy = service(why);
    return proxy && answered("StopEnroll", proxy->StopEnroll(), why);
}

QDBusPendingCall GoodixConnection::verify()
{
    QString why;
    if (Proxy *proxy = service(&why))
        return proxy->Verify(QString());
    // An unreached service becomes a call that has already failed, so the caller handles it like
    // any other error reply.
    return QDBusPendingCall::fromError(QDBusMessage::createError(QDBusError::Disconnected, why));
}

QDBusPendingCall GoodixConnection::enroll(const QString &id, const QString &finger)
{
    QString why;
    if (Proxy *proxy = service(&why))
        return proxy->Enroll(id, finger);
    return QDBusPendingCall::fromError(QDBusMessage::createError(QDBusError::Disconnected, why));
}

void GoodixConnection::onOwnerChanged(const QString &name, const QString &oldOwner, const QString &)
{
    // The old owner must be the connection in use. If :1.42 was reached and leaves, it matches; a
    // service just starting has an empty old owner and does not, nor does a late report about
    // :1.42 after :1.57 was reached.
    if (name != serviceName || !m_service || oldOwner != m_service->service())
        return;
    // Dropped before the signal, so a slot already sees reached() as false and may call reach()
    // itself.
    m_service.reset();
    Q_EMIT serviceLost();
}
