#include "testbus.h"

#include <QDBusConnectionInterface>
#include <QFile>

namespace {

const char configTemplate[]
    = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
%2</busconfig>
)";

} // namespace

TestBus::TestBus() = default;

TestBus::~TestBus()
{
    for (const QString &name : qAsConst(m_connectionNames))
        QDBusConnection::disconnectFromBus(name);
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000))
            m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
}

bool TestBus::start(const QString &serviceDir)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("cannot make a temporary folder");
        return false;
    }
    const QString configPath = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly)) {
        m_error = config.errorString();
        return false;
    }
    const QString serviceDirLine = serviceDir.isEmpty()
        ? QString()
        : QStringLiteral("  <servicedir>%1</servicedir>\n").arg(serviceDir.toHtmlEscaped());
    config.write(QString::fromLatin1(configTemplate)
                     .arg(m_dir.filePath(QStringLiteral("socket")), serviceDirLine)
                     .toUtf8());
    config.close();

    m_daemon.setProgram(QStringLiteral("dbus-daemon"));
    m_daemon.setArguments({QStringLiteral("--config-file=") + configPath,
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

QString TestBus::address() const
{
    return m_address;
}

QDBusConnection TestBus::connect(const QString &name)
{
    const QString unique = QStringLiteral("testbus-%1-%2").arg(quintptr(this)).arg(name);
    if (!m_connectionNames.contains(unique))
        m_connectionNames.append(unique);
    return QDBusConnection::connectToBus(m_address, unique);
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
