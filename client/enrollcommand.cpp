/*
 * Runs one enrollment on top of ScanCommand. start() takes the claim, notes whether the id already
 * had fingers, and asks the service to enroll; the overrides tell the base class which reports
 * belong to this scan and how to stop it. After a success, scanEnded() combines that note with the
 * template tree and the service's AccountNaming to decide whether to warn on standard error about
 * refused matches.
 */
#include "enrollcommand.h"

#include "console.h"
#include "quotedname.h"
#include "serviceclient.h"
#include "statuscodes.h"
#include "statusevent.h"
#include "templateroot.h"

EnrollCommand::EnrollCommand(ServiceClient &client, const Console &console, const QString &id,
    const QString &finger, int timeoutSeconds, QObject *parent)
    : ScanCommand(client, console, id, timeoutSeconds, parent)
    , m_finger(finger)
{ }

void EnrollCommand::start()
{
    if (!takeClaim())
        return;
    QStringList fingers;
    // Has to be asked before enroll(), which may add a finger. A failed listing counts as having
    // had none, so the later note is given rather than held back.
    m_hadFingers = !client().listFingers(id(), &fingers) && !fingers.isEmpty();
    watchScan();
    const ServiceError error = client().enroll(id(), m_finger);
    if (error)
        return fail(error);
    scanStarted(QStringLiteral("enrolling %1 for %2: touch the sensor").arg(m_finger, id()),
        {{QStringLiteral("id"), id()}, {QStringLiteral("finger"), m_finger}});
}

// Both tests are needed: reports about another id, or from a verification, must not count as this
// enrollment's progress or end.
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

void EnrollCommand::scanEnded(const StatusEvent &event)
{
    if (!event.isSuccess())
        return;
    // Only another id positively found makes the note: the service decides
    // whose finger matched, so a tree the client cannot read changes nothing.
    std::string other;
    std::string why;
    if (!TemplateRoot::othersHoldEntries(TemplateRoot::path, id().toStdString(), &other, &why)
        || other.empty())
        return;
    // If the properties can't be read, the note is skipped without an error, as the enrollment
    // itself has already succeeded.
    QVariantMap properties;
    if (client().readProperties(&properties))
        return;
    // With naming still unknown, the note comes only with the id's first finger; a second finger
    // stays quiet. When the library names nobody, it comes after every successful enrollment.
    const int naming = properties.value(QStringLiteral("AccountNaming")).toInt();
    // Where the library names accounts each id's finger signs in only that
    // id, and nothing needs saying.
    if (naming == AccountNaming::Named || (m_hadFingers && naming == AccountNaming::Unknown))
        return;
    const QString others = QStringLiteral("the id %1 has fingers too")
                               .arg(QString::fromStdString(quotedName(other)));
    if (naming == AccountNaming::Nobody) {
        console().error(QStringLiteral("%1, and the sensor library names nobody with a match: "
                                       "every finger match is refused while more than one id "
                                       "has fingers")
                            .arg(others));
    } else {
        console().error(QStringLiteral("%1: each id's finger signs in only that id; if the sensor "
                                       "library names nobody with a match, every match will be "
                                       "refused (goodix-fp status shows what it does)")
                            .arg(others));
    }
}
