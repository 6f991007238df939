/*
 * Claims or releases the device for one id with a single call to the service client, prints the
 * outcome as a JSON event or as text, and emits finished exactly once with the exit status.
 */
#include "claimcommand.h"

#include "console.h"
#include "exitstatus.h"
#include "serviceclient.h"

ClaimCommand::ClaimCommand(
    ServiceClient &client, const Console &console, const QString &id, bool claim, QObject *parent)
    : Command(parent)
    , m_client(client)
    , m_console(console)
    , m_id(id)
    , m_claim(claim)
{ }

void ClaimCommand::start()
{
    const ServiceError error = m_claim ? m_client.claim(m_id) : m_client.release(m_id);
    // The error converts to true on failure; its own exit status is passed on and nothing is
    // printed as a result.
    if (error) {
        m_console.error(error.message());
        Q_EMIT finished(error.exitStatus());
        return;
    }
    if (m_console.json()) {
        m_console.printEvent({
            {QStringLiteral("command"),
                m_claim ? QStringLiteral("claim") : QStringLiteral("release")},
            {QStringLiteral("id"), m_id},
            {QStringLiteral("claimed"), m_claim},
        });
    } else {
        m_console.print(m_claim ? QStringLiteral("claimed for %1").arg(m_id)
                                : QStringLiteral("released by %1").arg(m_id));
    }
    Q_EMIT finished(ExitSuccess);
}
