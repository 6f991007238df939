/*
 * Runs the bridge as a child process on the test bus and turns a crash or sanitizer report into a
 * failure of the running test. start() launches it through the service's client command and polls
 * the bus until the name has an owner, giving up if the child ends first. Its stderr goes to a
 * file in a temporary folder, which log() reads back for error texts and for stop()'s sanitizer
 * check. m_started makes stop() act once per successful launch.
 */
#include "bridgeprocess.h"

#include "processend.h"
#include "sanitizerreport.h"
#include "serviceprocess.h"
#include "testbus.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QTest>
#include <QThread>

#include <csignal>

const QString BridgeProcess::serviceName = QStringLiteral("net.reactivated.Fprint");

BridgeProcess::BridgeProcess(TestBus &bus, const ServiceProcess &service)
    : m_bus(bus)
    , m_service(service)
{ }

BridgeProcess::~BridgeProcess()
{
    stop();
}

bool BridgeProcess::start()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_bus.address());
    // Without this, a Qt built for journald or syslog may bypass stderr, and log() would miss its
    // messages.
    env.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    m_process.setProcessEnvironment(env);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(m_dir.filePath(QStringLiteral("log")));
    const QStringList wrapped {QStringLiteral(GOODIX_FPRINT_BRIDGE_PATH)};
    const QStringList command = m_service.clientCommand(wrapped);
    m_process.start(command.first(), command.mid(1));
    if (!m_process.waitForStarted(10000)) {
        m_error = m_process.errorString();
        return false;
    }
    // Set before the wait for the name, so that stop() also ends a bridge that started but never
    // took it.
    m_started = true;
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (m_bus.nameHasOwner(serviceName))
            return true;
        // Paces the polling at 20 ms and notices an early end without waiting out the 20 s.
        if (m_process.waitForFinished(20)) {
            m_error = QStringLiteral("goodix-fprint-bridge ended: ") + log();
            return false;
        }
    }
    m_error = QStringLiteral("goodix-fprint-bridge did not take its name: ") + log();
    return false;
}

void BridgeProcess::stop()
{
    if (!m_started)
        return;
    m_started = false;
    if (m_process.state() == QProcess::NotRunning) {
        // It never ends by itself while the bus is up.
        if (m_process.exitStatus() == QProcess::CrashExit && QTest::currentTestFunction())
            QTest::qFail(qPrintable(QStringLiteral("goodix-fprint-bridge crashed:\n") + log()),
                __FILE__, __LINE__);
        return;
    }
    endProcess(m_process);
    // Read after the process has ended, so that what it wrote while ending is included.
    const QString report = firstSanitizerReport(log());
    if (!report.isEmpty() && QTest::currentTestFunction())
        QTest::qFail(
            qPrintable(QStringLiteral("bridge sanitizer report:\n") + report), __FILE__, __LINE__);
    // A start() that follows at once would otherwise see the old owner and return before the new
    // bridge is up.
    const QDeadlineTimer deadline(5000);
    while (m_bus.nameHasOwner(serviceName) && !deadline.hasExpired())
        QThread::msleep(10);
}

int BridgeProcess::waitForExit(int ms)
{
    // A crash within the time gives -1 too, since its exit code means nothing.
    if (!m_process.waitForFinished(ms) || m_process.exitStatus() != QProcess::NormalExit)
        return -1;
    return m_process.exitCode();
}

QString BridgeProcess::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
