#include "verifycommand.h"

#include "console.h"
#include "exitstatus.h"
#include "interruptwatcher.h"
#include "serviceclient.h"
#include "statusevent.h"

VerifyCommand::VerifyCommand(ServiceClient &client, const Console &console, const QString &id,
    int timeoutSeconds, QObject *parent)
    : Command(parent)
    , m_client(client)
    , m_console(console)
    , m_id(id)
    , m_timeoutSeconds(timeoutSeconds)
    , m_printer(console)
    , m_interrupts(new InterruptWatcher(this))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &VerifyCommand::onTimeout);
    connect(m_interrupts, &InterruptWatcher::interrupted, this, &VerifyCommand::onInterrupted);
}

void VerifyCommand::start()
{
    // Subscribed before identification starts, so no result can be missed.
    m_client.watchStatus();
    connect(&m_client, &ServiceClient::status, this, &VerifyCommand::onStatus);
    connect(&m_client, &ServiceClient::serviceLost, this, &VerifyCommand::onServiceLost);
    const ServiceError error = m_client.verify();
    if (error)
        return fail(error);
    m_printer.started(
        QStringLiteral("identifying: touch the sensor"), {{QStringLiteral("id"), m_id}});
    if (m_timeoutSeconds > 0)
        m_timer.start(m_timeoutSeconds * 1000);
}

void VerifyCommand::onStatus(const StatusEvent &event)
{
    // The service reports the id holding the claim, or none: results for
    // another id belong to that id's client.
    if (m_ended || event.kind() != StatusEvent::Kind::Verify
        || !(event.id().isEmpty() || event.id() == m_id))
        return;
    m_printer.status(event);
    if (event.isFinal())
        end(event.isSuccess() ? ExitSuccess : ExitNotAccepted);
}

void VerifyCommand::onInterrupted()
{
    stop(ExitInterrupted, QStringLiteral("interrupted"),
        QStringLiteral("interrupted; the identification was stopped"));
}

void VerifyCommand::onTimeout()
{
    stop(ExitTimedOut, QStringLiteral("timeout"),
        QStringLiteral("timed out after %1 s; the identification was stopped")
            .arg(m_timeoutSeconds));
}

void VerifyCommand::onServiceLost()
{
    fail(ServiceError::notRunning());
}

void VerifyCommand::stop(int exitStatus, const QString &event, const QString &text)
{
    if (m_ended)
        return;
    const ServiceError error = m_client.stopVerify();
    if (error)
        m_console.error(error.message());
    m_printer.stopped(event, text);
    end(exitStatus);
}

void VerifyCommand::fail(const ServiceError &error)
{
    if (m_ended)
        return;
    m_console.error(error.message());
    end(error.exitStatus());
}

void VerifyCommand::end(int exitStatus)
{
    m_ended = true;
    m_timer.stop();
    Q_EMIT finished(exitStatus);
}
