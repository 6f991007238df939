/*
 * Runs and steers a mock of the polkit authority on a test bus. The mock is either a child process
 * of this object or started by the bus from an activation file. Tests set its grants and read back
 * the checks it received through mockCall(), which blocks for the reply and keeps the error text.
 */
#include "polkitmock.h"

#include "dbusmockprocess.h"
#include "processend.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>

#include <algorithm>

namespace {

const QString service = QStringLiteral("org.freedesktop.PolicyKit1");
const QString path = QStringLiteral("/org/freedesktop/PolicyKit1/Authority");
const QString mockInterface = QStringLiteral("org.freedesktop.DBus.Mock");

} // namespace

// The connection's name is fixed and Qt shares connections by name, so two objects alive at once
// would share one, and the first destroyed would close it.
PolkitMock::PolkitMock(const QString &busAddress)
    : m_busAddress(busAddress)
    , m_bus(QDBusConnection::connectToBus(busAddress, QStringLiteral("polkit-mock-control")))
{ }

PolkitMock::~PolkitMock()
{
    // Before the disconnect, because stop() asks the bus over this connection.
    stop();
    QDBusConnection::disconnectFromBus(QStringLiteral("polkit-mock-control"));
}

bool PolkitMock::start()
{
    return startDbusMock(
        m_process, m_busAddress, QStringLiteral(POLKIT_TEMPLATE_PATH), m_bus, service, &m_error);
}

bool PolkitMock::writeActivationFile(const QString &dir, uint uid, const QStringList &actions) const
{
    QFile file(QDir(dir).filePath(service + QStringLiteral(".service")));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The bus starts it with the bus's own environment; the address without
    // the guid, which a restarted bus changes.
    QStringList address = m_busAddress.split(QLatin1Char(','));
    // "unix:path=/tmp/bus,guid=12ab" becomes "unix:path=/tmp/bus".
    address.erase(std::remove_if(address.begin(), address.end(),
                      [](const QString &key) { return key.startsWith(QLatin1String("guid=")); }),
        address.end());
    // Uid 1000 with actions a.b and c.d gives {"allowed": {"1000": ["a.b", "c.d"]}}. The single
    // quotes around it in Exec keep it one argument, so an action may contain no quotes.
    const QString parameters = QStringLiteral("{\"allowed\": {\"%1\": [\"%2\"]}}")
                                   .arg(uid)
                                   .arg(actions.join(QStringLiteral("\", \"")));
    const QByteArray content
        = QStringLiteral("[D-BUS Service]\nName=%1\nExec=/usr/bin/env DBUS_SYSTEM_BUS_ADDRESS=%2 "
                         "/usr/bin/python3 -m dbusmock --system --template %3 --parameters '%4'\n")
              .arg(service, address.join(QLatin1Char(',')), QStringLiteral(POLKIT_TEMPLATE_PATH),
                  parameters)
              .toUtf8();
    return file.write(content) == content.size();
}

void PolkitMock::stop()
{
    // A mock that the bus started is not this object's process and is left running.
    if (m_process.state() == QProcess::NotRunning)
        return;
    endProcess(m_process);
    const QDeadlineTimer deadline(5000);
    // The bus may drop the name a little after the process ends; waiting keeps a following start()
    // from meeting the old owner. After five seconds it gives up without an error.
    while (m_bus.interface()->isServiceRegistered(service) && !deadline.hasExpired())
        QThread::msleep(10);
}

QDBusMessage PolkitMock::mockCall(const QString &method, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, mockInterface, method);
    call.setArguments(arguments);
    // An error or no reply within ten seconds sets m_error; the reply is returned either way, so
    // callers test its type.
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        m_error = method + QStringLiteral(": ") + reply.errorMessage();
    return reply;
}

bool PolkitMock::setAllowed(uint uid, const QStringList &actions)
{
    // The uid is sent as a signed 64-bit integer, the type in which checks() reads it back.
    return mockCall(QStringLiteral("SetAllowed"), {qint64(uid), actions}).type()
        == QDBusMessage::ReplyMessage;
}

bool PolkitMock::setHang(uint uid, bool hang)
{
    return mockCall(QStringLiteral("SetHang"), {qint64(uid), hang}).type()
        == QDBusMessage::ReplyMessage;
}

QList<PolkitMock::Check> PolkitMock::checks()
{
    QList<Check> checks;
    const QDBusMessage reply = mockCall(QStringLiteral("GetChecks"), {});
    // A failed call gives an empty list, just as no checks do; errorString() has the reason.
    if (reply.type() != QDBusMessage::ReplyMessage)
        return checks;
    const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        Check check;
        list.beginStructure();
        // Reading order is the order of the fields on the wire: string, string, int64, string,
        // uint32.
        list >> check.subjectKind >> check.busName >> check.uid >> check.action >> check.flags;
        list.endStructure();
        checks.append(check);
    }
    list.endArray();
    return checks;
}

int PolkitMock::heldChecks()
{
    // A failed call reads as 0 too, since an error reply holds no number.
    return mockCall(QStringLiteral("HeldChecks"), {}).arguments().value(0).toInt();
}

int PolkitMock::cancelledChecks()
{
    return mockCall(QStringLiteral("CancelledChecks"), {}).arguments().value(0).toInt();
}
