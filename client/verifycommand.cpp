/*
 * Starts an identification through the service client and gives the base class what it needs to
 * follow it: which reports count, how to stop the scan and what to call it.
 */
#include "verifycommand.h"

#include "serviceclient.h"
#include "statusevent.h"

VerifyCommand::VerifyCommand(ServiceClient &client, const Console &console, const QString &id,
    int timeoutSeconds, QObject *parent)
    : ScanCommand(client, console, id, timeoutSeconds, parent)
{ }

void VerifyCommand::start()
{
    // Without the claim nothing else may run: no watching, no request and no prompt.
    if (!takeClaim())
        return;
    watchScan();
    const ServiceError error = client().verify();
    if (error)
        return fail(error);
    // Reached only when verify() gave no error, so a refused request never prompts for a touch.
    scanStarted(QStringLiteral("identifying: touch the sensor"), {{QStringLiteral("id"), id()}});
}

bool VerifyCommand::isOwnReport(const StatusEvent &event) const
{
    // The service reports the id holding the claim: this command's own,
    // for as long as it runs.
    return event.kind() == StatusEvent::Kind::Verify && event.id() == id();
}

ServiceError VerifyCommand::stopScan()
{
    return client().stopVerify();
}

QString VerifyCommand::operationName() const
{
    return QStringLiteral("identification");
}
