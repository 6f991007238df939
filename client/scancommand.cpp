/*
 * Carries one scan from the claim to the exit status. Subclasses use takeClaim(), then watchScan()
 * before they request the scan, and scanStarted() once it runs. From there the event loop drives
 * it: a final report, the timer, an interruption or the loss of the service leads to end(), which
 * settles the claim and emits finished. The first of these wins through m_ended, which each path
 * tests before it calls end(), as end() does not test it itself.
 */
#include "scancommand.h"

#include "console.h"
#include "exitstatus.h"
#include "interruptwatcher.h"
#include "serviceclient.h"
#include "statusevent.h"

#include <QVariantMap>

#include <unistd.h>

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
    , m_channel(client)
    , m_claim(m_channel)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ScanCommand::onTimeout);
    connect(m_interrupts, &InterruptWatcher::interrupted, this, &ScanCommand::onInterrupted);
}

bool ScanCommand::takeClaim()
{
    // Another user cannot take the claim lock; the service's refusal says
    // best what to do instead.
    if (geteuid() != 0) {
        QVariantMap properties;
        // The properties themselves are not used here; only the error of the call matters.
        if (const ServiceError error = m_client.readProperties(&properties)) {
            fail(error);
            return false;
        }
    }
    std::string why;
    switch (m_claim.take(m_id.toStdString(), &why)) {
    case ExclusiveClaim::Outcome::Claimed:
        break;
    case ExclusiveClaim::Outcome::Failed:
        // lastError() keeps the kind of failure and with it the exit status, which the text in why
        // lacks. Without a service error the failure is reported as a refusal, like the cases
        // below.
        if (m_channel.lastError()) {
            fail(m_channel.lastError());
            return false;
        }
        Q_FALLTHROUGH();
    case ExclusiveClaim::Outcome::LockHeld:
    case ExclusiveClaim::Outcome::ClaimedElsewhere:
        fail(ServiceError::refused(QString::fromStdString(why)));
        return false;
    }
    if (m_claim.strandedGivenBack()) {
        m_console.error(QStringLiteral(
            "gave back the claim for %1 left by a sign-in or enrollment that is gone")
                            .arg(QString::fromStdString(*m_claim.strandedGivenBack())));
    }
    return true;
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
    // A limit of 30 becomes 30000 ms; with 0 the timer is not started and the scan has no time
    // limit.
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

// Empty default of a hook. onStatus() calls it before end(), so an override runs while the claim
// has not yet been given back and finished has not been emitted.
void ScanCommand::scanEnded(const StatusEvent &) { }

void ScanCommand::onStatus(const StatusEvent &event)
{
    if (m_ended || !isOwnReport(event))
        return;
    m_printer.status(event);
    if (event.isFinal()) {
        scanEnded(event);
        end(event.isSuccess() ? ExitSuccess : ExitNotAccepted);
    }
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
    // Set before fail(), because end() reads it to choose between forgetting the claim and giving
    // it back.
    m_serviceLost = true;
    fail(ServiceError::notRunning());
}

void ScanCommand::stop(int exitStatus, const QString &event, const QString &text)
{
    if (m_ended)
        return;
    // The scan is stopped before end() gives the claim back. An error here is printed, but the
    // exit status stays that of the interruption or time-out.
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
    // A lost service took its claim with it: nothing is left to give back.
    if (m_serviceLost) {
        m_claim.forget();
    } else {
        std::string why;
        // Also reached when takeClaim() failed. An error is printed and leaves the exit status as
        // it was.
        if (!m_claim.giveBack(&why))
            m_console.error(QString::fromStdString(why));
    }
    Q_EMIT finished(exitStatus);
}
