#include "scancommand.h"

#include "console.h"
#include "exitstatus.h"
#include "interruptwatcher.h"
#include "serviceclient.h"
#include "statusevent.h"

ScanCommand::ScanCommand(ServiceClient &client, const Console &console, const QString &id,
    int timeoutSeconds, QObject *parent)
    : Command(parent)
    , m_client(client)
    , m_console(console)
    , m_id(id)
    , m_timeoutSeconds(timeoutSeconds)
    , m_printer(console)
    // From here on an interruption ends the command in order, so nothing it
    // sets up at the service (a claim, a scan) is left behind.
    , m_interrupts(new InterruptWatcher(this))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ScanCommand::onTimeout);
    connect(m_interrupts, &InterruptWatcher::interrupted, this, &ScanCommand::onInterrupted);
}

void ScanCommand::watchScan()
{
    m_client.watchStatus();
    connect(&m_client, &ServiceClient::status, this, &ScanCommand::onStatus);
    connect(&m_client, &ServiceClient::serviceLost, this, &ScanCommand::onServiceLost);
}

void ScanCommand::scanStarted(const QString &text, const QJsonObject &event)
{
    m_printer.started(text, event);
    if (m_timeoutSeconds > 0)
        m_timer.start(m_timeoutSeconds * 1000);
}

void ScanCommand::fail(const ServiceError &error)
{
    if (m_ended)
        return;
    m_console.error(error.message());
    end(error.exitStatus());
}

void ScanCommand::ending(bool) { }

void ScanCommand::onStatus(const StatusEvent &event)
{
    if (m_ended || !isOwnReport(event))
        return;
    m_printer.status(event);
    if (event.isFinal())
        end(event.isSuccess() ? ExitSuccess : ExitNotAccepted);
}

void ScanCommand::onInterrupted()
{
    stop(ExitInterrupted, QStringLiteral("interrupted"),
        QStringLiteral("interrupted; the %1 was stopped").arg(operationName()));
}

void ScanCommand::onTimeout()
{
    stop(ExitTimedOut, QStringLiteral("timeout"),
        QStringLiteral("timed out after %1 s; the %2 was stopped")
            .arg(QString::number(m_timeoutSeconds), operationName()));
}

void ScanCommand::onServiceLost()
{
    if (m_ended)
        return;
    m_serviceLost = true;
    fail(ServiceError::notRunning());
}

void ScanCommand::stop(int exitStatus, const QString &event, const QString &text)
{
    if (m_ended)
        return;
    const ServiceError error = stopScan();
    if (error)
        m_console.error(error.message());
    m_printer.stopped(event, text);
    end(exitStatus);
}

void ScanCommand::end(int exitStatus)
{
    m_ended = true;
    m_timer.stop();
    ending(m_serviceLost);
    Q_EMIT finished(exitStatus);
}
