/*
 * Serves the fingerprint methods on the system bus by passing each to the layer that does the
 * work: template files to a TemplateStore made per call, claims and cancelling to AdaptorPrivate,
 * captures to the library. Claim, scan and sleep state is shared through GoodixInstance. Enroll
 * and Verify return before a finger is read; AdaptorPrivate turns the later reports into status
 * signals.
 */
#include "adaptor.h"

#include "adaptor_p.h"
#include "goodixadaptor.h"
#include "statuscodes.h"
#include "templatestore.h"

#include <QDBusConnection>

namespace {

const QString objectPath = QStringLiteral("/finger");

} // namespace

Adaptor::Adaptor(QObject *parent)
    : QObject(parent)
    , d_ptr(new AdaptorPrivate(this))
{
    Q_D(Adaptor);
    const QMetaObject *meta = d->adaptor->metaObject();
    // The bus name is read from the generated adaptor's class info, so service and interface share
    // one string.
    const QString serviceName
        = QString::fromLatin1(meta->classInfo(meta->indexOfClassInfo("D-Bus Interface")).value());
    QDBusConnection bus = QDBusConnection::systemBus();
    bus.registerService(serviceName);
    bus.registerObject(objectPath, d->q_ptr, QDBusConnection::ExportAdaptors);
}

Adaptor::~Adaptor() = default;

int Adaptor::capability() const
{
    return 0;
}

QString Adaptor::name() const
{
    return QStringLiteral("Goodix");
}

int Adaptor::state() const
{
    const GoodixInstance *instance = GoodixInstance::Instance();
    // Presence is tested, not content: a claim by the empty id still reads as Claimed.
    return instance->claimedId && instance->claimed ? DeviceState::Claimed : DeviceState::Free;
}

int Adaptor::type() const
{
    return 2;
}

void Adaptor::Claim(const QString &id, bool claimed)
{
    Q_D(Adaptor);
    d->Claim(id, claimed);
}

void Adaptor::Enroll(const QString &id, const QString &finger)
{
    GoodixInstance *instance = GoodixInstance::Instance();
    // With the claim held by "a", Enroll for "b" is refused before anything changes, while "a"
    // goes straight on.
    if (!(instance->claimedId && *instance->claimedId == id)) {
        if (instance->claimed) {
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("claimed id is different."));
            return;
        }
        // Enrolling on a free device claims it, without a session start.
        instance->claimedId = id;
        instance->claimed = true;
    }
    // store() reads both fields when the enrollment completes, to check the claim and name the
    // template file.
    instance->enrollFinger = finger;
    instance->enrollId = id;
    if (finger.isEmpty())
        return;
    // Set first: the library may report inside the call. While the machine
    // sleeps the capture is asked for on waking.
    instance->enrolling = true;
    if (!instance->asleep)
        AdaptorPrivate::requestEnrollCapture();
}

void Adaptor::StopEnroll()
{
    // Clears both scan flags, so a running identification ends too.
    AdaptorPrivate::cancelScans();
}

void Adaptor::Verify(const QString &)
{
    GoodixInstance *instance = GoodixInstance::Instance();
    instance->identifying = true;
    // Remembered so that giving back this claim also cancels the scan.
    instance->identifyClaim = instance->claimedId;
    if (!instance->asleep)
        FpAsyncIdentifyFingerWithoutAccountinfo(identifyCallback);
}

void Adaptor::StopVerify()
{
    AdaptorPrivate::cancelScans();
}

QStringList Adaptor::ListFingers(const QString &id)
{
    return TemplateStore().listFingers(id);
}

void Adaptor::RenameFinger(const QString &id, const QString &finger, const QString &newName)
{
    switch (TemplateStore().renameFinger(id, finger, newName)) {
    case TemplateStore::Result::NotFound:
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Finger is not exists."));
        return;
    case TemplateStore::Result::Failed:
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Rename finger failed."));
        break;
    case TemplateStore::Result::Done:
        break;
    }
    // Reached after a failed rename too; only NotFound leaves early.
    FpRefreshTemplates();
}

void Adaptor::DeleteFinger(const QString &id, const QString &finger)
{
    if (!TemplateStore().deleteFinger(id, finger)) {
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Delete the finger failed."));
        return;
    }
    FpRefreshTemplates();
}

void Adaptor::DeleteAllFingers(const QString &id)
{
    if (!TemplateStore().deleteAllFingers(id))
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Delete all fingers failed."));
    // Runs after a failure as well, unlike in DeleteFinger().
    FpRefreshTemplates();
}
