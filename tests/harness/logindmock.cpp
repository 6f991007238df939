#include "logindmock.h"

#include "processend.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QThread>

namespace {

const QString service = QStringLiteral("org.freedesktop.login1");
const QString path = QStringLiteral("/org/freedesktop/login1");

} // namespace

LogindMock::LogindMock(const QString &busAddress)
    : m_busAddress(busAddress)
    , m_bus(QDBusConnection::connectToBus(busAddress, QStringLiteral("logind-mock-control")))
{ }

LogindMock::~LogindMock()
{
    stop();
    QDBusConnection::disconnectFromBus(QStringLiteral("logind-mock-control"));
}

bool LogindMock::start()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_busAddress);
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.start(QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
            QStringLiteral("--template"), QStringLiteral("logind")});
    if (!m_process.waitForStarted(10000)) {
        m_error = m_process.errorString();
        return false;
    }
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (m_bus.interface()->isServiceRegistered(service))
            return true;
        if (m_process.waitForFinished(20)) {
            m_error = QStringLiteral("the logind mock ended at once");
            return false;
        }
    }
    m_error = QStringLiteral("the logind mock did not take its name");
    return false;
}

void LogindMock::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    endProcess(m_process);
    const QDeadlineTimer deadline(5000);
    while (m_bus.interface()->isServiceRegistered(service) && !deadline.hasExpired())
        QThread::msleep(10);
}

bool LogindMock::addSession(
    const QString &id, uint uid, const QString &user, bool active, bool remote, const QString &seat)
{
    QDBusMessage add = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("AddSession"));
    add << id << seat << uid << user << active;
    QDBusMessage reply = m_bus.call(add, QDBus::Block, 10000);
    if (reply.type() == QDBusMessage::ReplyMessage && remote) {
        QDBusMessage set
            = QDBusMessage::createMethodCall(service, path + QStringLiteral("/session/") + id,
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
        set << QStringLiteral("org.freedesktop.login1.Session") << QStringLiteral("Remote")
            << QVariant::fromValue(QDBusVariant(true));
        reply = m_bus.call(set, QDBus::Block, 10000);
    }
    if (reply.type() != QDBusMessage::ReplyMessage) {
        m_error = reply.errorMessage();
        return false;
    }
    return true;
}
