/*
 * Keeps track of which bus connection owns the reader's service name and sends calls to that
 * connection by its unique name. reach() must succeed first: it finds or starts the owner and
 * attaches to it, and until then the other calls fail with a reason. Two views of the owner are
 * kept: the proxy, used on the loop for signals and for starting scans, and the name under a lock,
 * which the blocking calls read from the jobs' thread. When the owner goes, both are cleared
 * before serviceLost is emitted.
 */
#include "goodixconnection.h"

#include "goodixinterface.h"
#include "statuscodes.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

const QString GoodixConnection::serviceName
    = QStringLiteral("org.tarnel.Authenticate.Fingerprint.Goodix");
const QString GoodixConnection::objectPath = QStringLiteral("/finger");

namespace {

const QString busService = QStringLiteral("org.freedesktop.DBus");
const QString busPath = QStringLiteral("/org/freedesktop/DBus");
// Starting the service loads the sensor library, which may take a while.
constexpr int startTimeoutMs = 25000;

// The bus's own interface has the same name as its service, hence busService twice.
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
    // The bus filters on the first argument, so changes of other names do not wake the bridge.
    m_bus.connect(busService, busPath, busService, QStringLiteral("NameOwnerChanged"),
        QStringList {serviceName}, QString(), this,
        SLOT(onOwnerChanged(QString, QString, QString)));
}

// Defined here because the proxy type is only forward-declared in the header. m_jobs is the last
// member and so is destroyed first: its thread is joined while the bus connection, the lock and
// the owner's name that jobs use still exist.
GoodixConnection::~GoodixConnection() = default;

void GoodixConnection::attach(const QString &owner)
{
    // Reaching the same owner again keeps the proxy and its signal connections; a new owner
    // replaces the proxy, which drops the old one's signals.
    if (m_service && m_service->service() == owner)
        return;
    m_service = std::make_unique<Proxy>(owner, objectPath, m_bus);
    m_service->setTimeout(callTimeoutMs);
    // A proxy of a unique name receives that connection's signals only.
    connect(m_service.get(), &Proxy::VerifyStatus, this, &GoodixConnection::verifyStatus);
    connect(m_service.get(), &Proxy::EnrollStatus, this, &GoodixConnection::enrollStatus);
    // Only the name needs the lock, since jobs read it from their own thread; m_service is touched
    // on the loop alone.
    std::lock_guard<std::mutex> locked(m_ownerLock);
    m_owner = owner;
}

bool GoodixConnection::reached() const
{
    std::lock_guard<std::mutex> locked(m_ownerLock);
    return !m_owner.isEmpty();
}

// Returns a copy, so the lock is not held during a call that may block for five seconds, which
// would stall attach() on the loop. `why` is written only when the name is empty.
QString GoodixConnection::owner(QString *why) const
{
    std::lock_guard<std::mutex> locked(m_ownerLock);
    if (m_owner.isEmpty())
        *why = QStringLiteral("the reader's service is not reached");
    return m_owner;
}

bool GoodixConnection::callService(
    const char *method, const QVariantList &arguments, QString *why, QDBusMessage *reply)
{
    const QString service = owner(why);
    if (service.isEmpty())
        return false;
    // Built by hand because the proxy belongs to the loop's thread. Addressed to the unique name,
    // the call fails if that connection has left, and cannot land at a successor that was never
    // attached.
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, objectPath, QLatin1String(Proxy::staticInterfaceName()), QLatin1String(method));
    call.setArguments(arguments);
    const QDBusMessage answer = m_bus.call(call, QDBus::Block, callTimeoutMs);
    // A timeout arrives as an error message too, so this one test covers refusal, a lost service
    // and silence alike.
    if (answer.type() != QDBusMessage::ReplyMessage) {
        *why = QLatin1String(method) + QStringLiteral(": ") + answer.errorMessage();
        return false;
    }
    if (reply)
        *reply = answer;
    return true;
}

// Asks for the owner, and if that fails starts the service and asks once more; there is no further
// retry. The longest path is bounded by 5 + 25 + 5 = 35 seconds. Each path ends in one call of
// `done`, but the watchers are children of this object, so `done` is not called if it is destroyed
// first.
void GoodixConnection::reach(std::function<void(bool, const QString &)> done)
{
    // Asked of the bus, which answers even while the service does not.
    auto attachOwner = [this, done] {
        auto *owner = new QDBusPendingCallWatcher(
            m_bus.asyncCall(busCall(QStringLiteral("GetNameOwner"), {serviceName}), callTimeoutMs),
            this);
        connect(owner, &QDBusPendingCallWatcher::finished, this,
            [this, done](QDBusPendingCallWatcher *found) {
                found->deleteLater();
                const QDBusMessage reply = found->reply();
                if (reply.type() != QDBusMessage::ReplyMessage) {
                    done(false,
                        QStringLiteral("the reader's service is not running: ")
                            + reply.errorMessage());
                    return;
                }
                attach(reply.arguments().value(0).toString());
                done(true, QString());
            });
    };
    auto *owner = new QDBusPendingCallWatcher(
        m_bus.asyncCall(busCall(QStringLiteral("GetNameOwner"), {serviceName}), callTimeoutMs),
        this);
    connect(owner, &QDBusPendingCallWatcher::finished, this,
        [this, done, attachOwner](QDBusPendingCallWatcher *found) {
            found->deleteLater();
            const QDBusMessage reply = found->reply();
            if (reply.type() == QDBusMessage::ReplyMessage) {
                attach(reply.arguments().value(0).toString());
                done(true, QString());
                return;
            }
            // Not running: started by bus activation, if the bus knows how.
            auto *started = new QDBusPendingCallWatcher(
                m_bus.asyncCall(busCall(QStringLiteral("StartServiceByName"), {serviceName, 0u}),
                    startTimeoutMs),
                this);
            // attachOwner is captured by value, as the local one is gone by the time the answer
            // comes.
            connect(started, &QDBusPendingCallWatcher::finished, this,
                [done, attachOwner](QDBusPendingCallWatcher *answer) {
                    answer->deleteLater();
                    if (answer->isError()) {
                        done(false,
                            QStringLiteral("the reader's service cannot be started: ")
                                + answer->error().message());
                        return;
                    }
                    // The answer to a start carries no owner, so the name has to be looked up
                    // again. A service that came up in between is no error to the bus and takes
                    // this path as well.
                    attachOwner();
                });
        });
}

void GoodixConnection::reachLater(std::function<void(bool)> done)
{
    reach([done](bool reached, const QString &) { done(reached); });
}

bool GoodixConnection::deviceClaimed(bool *claimed, QString *why)
{
    const QString service = owner(why);
    if (service.isEmpty())
        return false;
    // Reads a property through the standard Properties interface, which callService() does not
    // address. The value comes wrapped in a variant and is unwrapped below; `claimed` is left
    // untouched on failure.
    QDBusMessage get = QDBusMessage::createMethodCall(service, objectPath,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QLatin1String(Proxy::staticInterfaceName()) << QStringLiteral("State");
    const QDBusMessage answer = m_bus.call(get, QDBus::Block, callTimeoutMs);
    if (answer.type() != QDBusMessage::ReplyMessage) {
        *why = QStringLiteral("State: ") + answer.errorMessage();
        return false;
    }
    *claimed = answer.arguments().value(0).value<QDBusVariant>().variant().toInt()
        == DeviceState::Claimed;
    return true;
}

bool GoodixConnection::claim(const QString &id, bool claimed, QString *why)
{
    return callService("Claim", {id, claimed}, why);
}

bool GoodixConnection::listFingers(const QString &id, QStringList *fingers, QString *why)
{
    QDBusMessage reply;
    if (!callService("ListFingers", {id}, why, &reply))
        return false;
    *fingers = reply.arguments().value(0).toStringList();
    return true;
}

bool GoodixConnection::deleteFinger(const QString &id, const QString &finger, QString *why)
{
    return callService("DeleteFinger", {id, finger}, why);
}

bool GoodixConnection::deleteAllFingers(const QString &id, QString *why)
{
    return callService("DeleteAllFingers", {id}, why);
}

bool GoodixConnection::stopVerify(QString *why)
{
    return callService("StopVerify", {}, why);
}

bool GoodixConnection::stopEnroll(QString *why)
{
    return callService("StopEnroll", {}, why);
}

// Goes through the proxy, so it belongs on the loop and does not block. When nothing is attached,
// the caller gets a call that has already failed and can handle it like a refusal by the service.
QDBusPendingCall GoodixConnection::verify()
{
    if (m_service)
        return m_service->Verify(QString());
    return QDBusPendingCall::fromError(QDBusMessage::createError(
        QDBusError::Disconnected, QStringLiteral("the reader's service is not reached")));
}

QDBusPendingCall GoodixConnection::enroll(const QString &id, const QString &finger)
{
    if (m_service)
        return m_service->Enroll(id, finger);
    return QDBusPendingCall::fromError(QDBusMessage::createError(
        QDBusError::Disconnected, QStringLiteral("the reader's service is not reached")));
}

void GoodixConnection::onOwnerChanged(const QString &name, const QString &oldOwner, const QString &)
{
    // Compared with the attached owner, so a late report about an earlier one is ignored: attached
    // to :1.9, a change from :1.5 to :1.9 does nothing, while one from :1.9 to any other owner, or
    // to none, ends the attachment.
    if (name != serviceName || !m_service || oldOwner != m_service->service())
        return;
    m_service.reset();
    {
        // The block frees the lock before the signal: a slot that calls reached() would otherwise
        // deadlock on it, and it now sees the service as gone.
        std::lock_guard<std::mutex> locked(m_ownerLock);
        m_owner.clear();
    }
    Q_EMIT serviceLost();
}
