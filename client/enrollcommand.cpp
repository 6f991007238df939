#include "enrollcommand.h"

#include "console.h"
#include "exitstatus.h"
#include "interruptwatcher.h"
#include "serviceclient.h"
#include "statusevent.h"

EnrollCommand::EnrollCommand(ServiceClient &client, const Console &console, const QString &id,
    const QString &finger, int timeoutSeconds, QObject *parent)
    : Command(parent)
    , m_client(client)
    , m_console(console)
    , m_id(id)
    , m_finger(finger)
    , m_timeoutSeconds(timeoutSeconds)
    , m_printer(console)
    // From here on an interruption ends the command in order, so a claim
    // made below is never left behind.
    , m_interrupts(new InterruptWatcher(this))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &EnrollCommand::onTimeout);
    connect(m_interrupts, &InterruptWatcher::interrupted, this, &EnrollCommand::onInterrupted);
}

void EnrollCommand::start()
{
    QVariantMap properties;
    ServiceError error = m_client.readProperties(&properties);
    if (error)
        return fail(error);
    const bool wasFree
        = properties.value(QStringLiteral("State")).toInt() == ServiceClient::StateFree;
    // Succeeds again for an id that already holds the claim.
    error = m_client.claim(m_id);
    if (error)
        return fail(error);
    m_madeClaim = wasFree;

    // Subscribed before the enrollment starts, so no report can be missed.
    m_client.watchStatus();
    connect(&m_client, &ServiceClient::status, this, &EnrollCommand::onStatus);
    connect(&m_client, &ServiceClient::serviceLost, this, &EnrollCommand::onServiceLost);
    error = m_client.enroll(m_id, m_finger);
    if (error)
        return fail(error);

    m_printer.started(QStringLiteral("enrolling %1 for %2: touch the sensor").arg(m_finger, m_id),
        {{QStringLiteral("id"), m_id}, {QStringLiteral("finger"), m_finger}});
    if (m_timeoutSeconds > 0)
        m_timer.start(m_timeoutSeconds * 1000);
}

void EnrollCommand::onStatus(const StatusEvent &event)
{
    if (m_ended || event.kind() != StatusEvent::Kind::Enroll || event.id() != m_id)
        return;
    m_printer.status(event);
    if (event.isFinal())
        end(event.isSuccess() ? ExitSuccess : ExitNotAccepted);
}

void EnrollCommand::onInterrupted()
{
    stop(ExitInterrupted, QStringLiteral("interrupted"),
        QStringLiteral("interrupted; the enrollment was stopped"));
}

void EnrollCommand::onTimeout()
{
    stop(ExitTimedOut, QStringLiteral("timeout"),
        QStringLiteral("timed out after %1 s; the enrollment was stopped").arg(m_timeoutSeconds));
}

void EnrollCommand::onServiceLost()
{
    if (m_ended)
        return;
    // Its claim went with it: nothing is left to release.
    m_madeClaim = false;
    fail(ServiceError::notRunning());
}

void EnrollCommand::stop(int exitStatus, const QString &event, const QString &text)
{
    if (m_ended)
        return;
    const ServiceError error = m_client.stopEnroll();
    if (error)
        m_console.error(error.message());
    m_printer.stopped(event, text);
    end(exitStatus);
}

void EnrollCommand::fail(const ServiceError &error)
{
    if (m_ended)
        return;
    m_console.error(error.message());
    end(error.exitStatus());
}

void EnrollCommand::end(int exitStatus)
{
    m_ended = true;
    m_timer.stop();
    if (m_madeClaim) {
        m_madeClaim = false;
        const ServiceError error = m_client.release(m_id);
        if (error)
            m_console.error(error.message());
    }
    Q_EMIT finished(exitStatus);
}
