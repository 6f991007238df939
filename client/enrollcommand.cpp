#include "enrollcommand.h"

#include "console.h"
#include "serviceclient.h"
#include "statuscodes.h"
#include "statusevent.h"

EnrollCommand::EnrollCommand(ServiceClient &client, const Console &console, const QString &id,
    const QString &finger, int timeoutSeconds, QObject *parent)
    : ScanCommand(client, console, id, timeoutSeconds, parent)
    , m_finger(finger)
{ }

void EnrollCommand::start()
{
    QVariantMap properties;
    ServiceError error = client().readProperties(&properties);
    if (error)
        return fail(error);
    const bool wasFree = properties.value(QStringLiteral("State")).toInt() == DeviceState::Free;
    // Succeeds again for an id that already holds the claim.
    error = client().claim(id());
    if (error)
        return fail(error);
    m_madeClaim = wasFree;

    watchScan();
    error = client().enroll(id(), m_finger);
    if (error)
        return fail(error);
    scanStarted(QStringLiteral("enrolling %1 for %2: touch the sensor").arg(m_finger, id()),
        {{QStringLiteral("id"), id()}, {QStringLiteral("finger"), m_finger}});
}

bool EnrollCommand::isOwnReport(const StatusEvent &event) const
{
    return event.kind() == StatusEvent::Kind::Enroll && event.id() == id();
}

ServiceError EnrollCommand::stopScan()
{
    return client().stopEnroll();
}

QString EnrollCommand::operationName() const
{
    return QStringLiteral("enrollment");
}

void EnrollCommand::ending(bool serviceLost)
{
    // A lost service took its claim with it: nothing is left to release.
    if (!m_madeClaim || serviceLost)
        return;
    const ServiceError error = client().release(id());
    if (error)
        console().error(error.message());
}
