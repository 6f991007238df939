/*
 * Starts a private dbus-daemon, reads its address from its output and opens named connections to
 * it. The address from start() is what connect() uses, so start() has to succeed first. The names
 * of connections are kept so that restart() and the destructor can drop them before the process is
 * ended.
 */
#include "testbus.h"

#include "processend.h"

#include <QDBusConnectionInterface>
#include <QFile>

TestBus::TestBus() = default;

TestBus::~TestBus()
{
    for (const QString &name : qAsConst(m_connectionNames))
        QDBusConnection::disconnectFromBus(name);
    endProcess(m_daemon);
}

bool TestBus::start(const QString &serviceDir)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("cannot make a temporary folder");
        return false;
    }
    QString configPath = QStringLiteral(PRIVATE_BUS_CONFIG);
    if (!serviceDir.isEmpty()) {
        // The shared configuration, with the service folder added.
        configPath = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile config(configPath);
        if (!config.open(QIODevice::WriteOnly)) {
            m_error = config.errorString();
            return false;
        }
        // The folder is escaped because it lands in XML, where an & in a path would break the
        // file.
        config.write(QStringLiteral("<busconfig>\n  <include>%1</include>\n"
                                    "  <servicedir>%2</servicedir>\n</busconfig>\n")
                         .arg(QStringLiteral(PRIVATE_BUS_CONFIG), serviceDir.toHtmlEscaped())
                         .toUtf8());
    }
    m_daemon.setProgram(QStringLiteral("dbus-daemon"));
    // Without forking, the process QProcess holds is the bus itself, which kill() in restart()
    // relies on. The address goes to standard output, where it is read below.
    m_daemon.setArguments({QStringLiteral("--config-file=") + configPath,
        QStringLiteral("--address=unix:path=") + m_dir.filePath(QStringLiteral("socket")),
        QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
    m_daemon.start();
    if (!m_daemon.waitForStarted(10000)) {
        m_error = QStringLiteral("dbus-daemon: ") + m_daemon.errorString();
        return false;
    }
    while (!m_daemon.canReadLine()) {
        if (!m_daemon.waitForReadyRead(10000)) {
            m_error = QStringLiteral("dbus-daemon printed no address: ")
                + QString::fromLocal8Bit(m_daemon.readAllStandardError());
            return false;
        }
    }
    m_address = QString::fromLatin1(m_daemon.readLine()).trimmed();
    return true;
}

bool TestBus::restart(const QString &serviceDir)
{
    // Qt keeps connections by name: left in place, the old ones would be handed out again by
    // connect() though their bus is gone.
    for (const QString &name : qAsConst(m_connectionNames))
        QDBusConnection::disconnectFromBus(name);
    m_connectionNames.clear();
    m_daemon.kill();
    m_daemon.waitForFinished(5000);
    // The same folder, so the same socket path: dbus-daemon replaces the
    // stale socket.
    return start(serviceDir);
}

QString TestBus::address() const
{
    return m_address;
}

QDBusConnection TestBus::connect(const QString &name)
{
    // The object's address keeps equal names on two buses apart, as Qt's connection names are
    // shared by the whole program.
    const QString unique = QStringLiteral("testbus-%1-%2").arg(quintptr(this)).arg(name);
    if (!m_connectionNames.contains(unique))
        m_connectionNames.append(unique);
    return QDBusConnection::connectToBus(m_address, unique);
}

void TestBus::disconnect(const QString &name)
{
    // The name stays in the list, where connect() finds it and does not add it twice.
    QDBusConnection::disconnectFromBus(
        QStringLiteral("testbus-%1-%2").arg(quintptr(this)).arg(name));
}

QDBusConnection TestBus::connection()
{
    return connect(QStringLiteral("harness"));
}

bool TestBus::nameHasOwner(const QString &name)
{
    return connection().interface()->isServiceRegistered(name);
}

QString TestBus::errorString() const
{
    return m_error;
}
