/*
 * Stands in for logind on the test bus with the dbusmock template and steers it from the test.
 * start() has to succeed first; after that, the methods talk to the mock over a private
 * connection, mostly through call(), which blocks for up to 10 s and leaves the reason of a
 * failure in m_error. Signals and property changes are requested through the mock's own control
 * interface, so a client sees them come from the logind name.
 */
#include "logindmock.h"

#include "dbusmockprocess.h"
#include "processend.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QTest>
#include <QThread>

namespace {

const QString service = QStringLiteral("org.freedesktop.login1");
const QString path = QStringLiteral("/org/freedesktop/login1");
const QString manager = QStringLiteral("org.freedesktop.login1.Manager");
const QString mockInterface = QStringLiteral("org.freedesktop.DBus.Mock");
const QString connectionName = QStringLiteral("logind-mock-control");

} // namespace

// Qt hands back the existing connection for a name already in use, so two of these objects must
// not be alive at once: the second would share the first one's bus.
LogindMock::LogindMock(const QString &busAddress)
    : m_busAddress(busAddress)
    , m_bus(QDBusConnection::connectToBus(busAddress, connectionName))
{ }

LogindMock::~LogindMock()
{
    // Has to come before the disconnect, because its wait asks the bus about the name.
    stop();
    QDBusConnection::disconnectFromBus(connectionName);
}

bool LogindMock::start(bool lidClosed)
{
    if (!startDbusMock(m_process, m_busAddress, QStringLiteral("logind"), m_bus, service, &m_error))
        return false;
    // Added after the start so that the property has the wanted value before start() returns. The
    // explicit QDBusVariant makes it travel as a D-Bus variant.
    return call(mockInterface, QStringLiteral("AddProperty"),
               {manager, QStringLiteral("LidClosed"), QVariant::fromValue(QDBusVariant(lidClosed))})
               .type()
        == QDBusMessage::ReplyMessage;
}

void LogindMock::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    endProcess(m_process);
    // Waits until the name is free, or a new start() could take the old registration for the new
    // mock's.
    const QDeadlineTimer deadline(5000);
    while (m_bus.interface()->isServiceRegistered(service) && !deadline.hasExpired())
        QThread::msleep(10);
}

QDBusMessage LogindMock::call(
    const QString &interface, const QString &method, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = m_bus.call(message, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        m_error = method + QStringLiteral(": ") + reply.errorMessage();
    return reply;
}

// Emits logind's signal with true for going to sleep and false for having woken up.
bool LogindMock::prepareForSleep(bool start)
{
    return call(mockInterface, QStringLiteral("EmitSignal"),
               {manager, QStringLiteral("PrepareForSleep"), QStringLiteral("b"),
                   QVariantList {QVariant::fromValue(QDBusVariant(start))}})
               .type()
        == QDBusMessage::ReplyMessage;
}

bool LogindMock::setLidClosed(bool closed)
{
    // The values of a QVariantMap are marshalled as variants by themselves, so no QDBusVariant is
    // needed here.
    return call(mockInterface, QStringLiteral("UpdateProperties"),
               {manager, QVariantMap {{QStringLiteral("LidClosed"), closed}}})
               .type()
        == QDBusMessage::ReplyMessage;
}

QList<LogindMock::Inhibitor> LogindMock::inhibitors()
{
    QList<Inhibitor> inhibitors;
    const QDBusMessage reply = call(manager, QStringLiteral("ListInhibitors"), {});
    // A failed call gives an empty list as well; m_error then holds the reason.
    if (reply.type() != QDBusMessage::ReplyMessage)
        return inhibitors;
    const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        Inhibitor inhibitor;
        uint uid = 0;
        uint pid = 0;
        list.beginStructure();
        // uid and pid are read because the structure contains them and its fields come in order;
        // they are not kept.
        list >> inhibitor.what >> inhibitor.who >> inhibitor.why >> inhibitor.mode >> uid >> pid;
        list.endStructure();
        inhibitors.append(inhibitor);
    }
    list.endArray();
    return inhibitors;
}

bool LogindMock::waitForInhibitors(int count, int timeoutMs)
{
    // Each poll is a fresh ListInhibitors call, and the event loop runs between polls. The count
    // has to match exactly, so more inhibitors than expected do not end the wait.
    return QTest::qWaitFor([&] { return inhibitors().size() == count; }, timeoutMs);
}

bool LogindMock::addSession(
    const QString &id, uint uid, const QString &user, bool active, bool remote, const QString &seat)
{
    QDBusMessage reply
        = call(mockInterface, QStringLiteral("AddSession"), {id, seat, uid, user, active});
    // AddSession takes no remote flag, so a remote session needs a second call that sets the
    // property. For a local one the mock's own value stays.
    if (reply.type() == QDBusMessage::ReplyMessage && remote) {
        // Addressed to the session's object, for id "c1" /org/freedesktop/login1/session/c1, which
        // call() cannot reach with its fixed path.
        QDBusMessage set
            = QDBusMessage::createMethodCall(service, path + QStringLiteral("/session/") + id,
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
        set << QStringLiteral("org.freedesktop.login1.Session") << QStringLiteral("Remote")
            << QVariant::fromValue(QDBusVariant(true));
        reply = m_bus.call(set, QDBus::Block, 10000);
        if (reply.type() != QDBusMessage::ReplyMessage)
            m_error = reply.errorMessage();
    }
    return reply.type() == QDBusMessage::ReplyMessage;
}
