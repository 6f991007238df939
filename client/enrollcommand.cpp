/*
 * Supplies what is particular to enrolling on top of ScanCommand: the call that starts it, the
 * call that stops it, which reports count and a check at the end. start() goes from claim to
 * watching to the request, and stops at the first step that fails.
 */
#include "enrollcommand.h"

#include "console.h"
#include "safetyrule.h"
#include "serviceclient.h"
#include "statusevent.h"

EnrollCommand::EnrollCommand(ServiceClient &client, const Console &console, const QString &id,
    const QString &finger, int timeoutSeconds, QObject *parent)
    : ScanCommand(client, console, id, timeoutSeconds, parent)
    , m_finger(finger)
{ }

void EnrollCommand::start()
{
    if (!takeClaim())
        return;
    // Watching begins before the request, so that a report sent right after it is not missed.
    watchScan();
    const ServiceError error = client().enroll(id(), m_finger);
    if (error)
        return fail(error);
    scanStarted(QStringLiteral("enrolling %1 for %2: touch the sensor").arg(m_finger, id()),
        {{QStringLiteral("id"), id()}, {QStringLiteral("finger"), m_finger}});
}

bool EnrollCommand::isOwnReport(const StatusEvent &event) const
{
    // Reports of identifications, or for another id, are not this command's.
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

void EnrollCommand::scanEnded(const StatusEvent &event)
{
    // Nobody is told otherwise that a second id's fingers end finger
    // sign-in for everybody.
    std::string why;
    // Only a success can have added a finger. This prints a warning and returns nothing.
    if (event.isSuccess() && !SafetyRule::onlyUserEnrolled(id().toStdString(), &why)) {
        console().error(
            QStringLiteral("fingerprint sign-in is now offered to nobody: %1 (remove the other "
                           "fingers with: goodix-fp delete-all --id ID)")
                .arg(QString::fromStdString(why)));
    }
}
