#include "fprintdevice.h"

#include "fprintapi.h"
#include "goodixconnection.h"
#include "quotedname.h"
#include "statuscodes.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString deviceName = QStringLiteral("Goodix fingerprint sensor");

const QString verifySignal = QStringLiteral("VerifyStatus");
const QString enrollSignal = QStringLiteral("EnrollStatus");

} // namespace

FprintDevice::FprintDevice(
    const QDBusConnection &bus, GoodixConnection &goodix, Authorizer &authorizer, QObject *parent)
    : BridgeObject(bus, FprintApi::devicePath, FprintApi::deviceInterface, parent)
    , m_goodix(goodix)
    , m_authorizer(authorizer)
    , m_channel(goodix)
    , m_claim(m_channel)
    , m_ownerWatch(QString(), bus, QDBusServiceWatcher::WatchForUnregistration)
{
    connect(
        &m_ownerWatch, &QDBusServiceWatcher::serviceUnregistered, this, &FprintDevice::onOwnerLeft);
    connect(&m_goodix, &GoodixConnection::serviceLost, this, &FprintDevice::onServiceLost);
    connect(&m_goodix, &GoodixConnection::verifyStatus, this,
        [this](const QString &id, int code, const QString &) { onVerifyStatus(id, code); });
    connect(&m_goodix, &GoodixConnection::enrollStatus, this, &FprintDevice::onEnrollStatus);
}

FprintDevice::~FprintDevice()
{
    if (!m_owner.isEmpty())
        endClaim("the bridge ends");
}

QVariantMap FprintDevice::properties() const
{
    return {
        {QStringLiteral("name"), deviceName},
        {QStringLiteral("num-enroll-stages"), m_owner.isEmpty() ? -1 : EnrollStages::count},
        {QStringLiteral("scan-type"), QStringLiteral("press")},
        {QStringLiteral("finger-present"), false},
        {QStringLiteral("finger-needed"), m_fingerNeeded},
    };
}

QString FprintDevice::introspection() const
{
    return FprintApi::deviceIntrospection();
}

void FprintDevice::call(const QDBusMessage &message)
{
    struct Method
    {
        const char *name;
        const char *signature;
        std::function<void(FprintDevice *, const QDBusMessage &)> handler;
    };
    static const Method methods[] = {
        {"Claim", "s", &FprintDevice::claim},
        {"Release", "", &FprintDevice::release},
        {"ListEnrolledFingers", "s", &FprintDevice::listEnrolledFingers},
        {"DeleteEnrolledFingers", "s", &FprintDevice::deleteEnrolledFingers},
        {"DeleteEnrolledFingers2", "", &FprintDevice::deleteEnrolledFingers2},
        {"DeleteEnrolledFinger", "s", &FprintDevice::deleteEnrolledFinger},
        {"VerifyStart", "s", &FprintDevice::verifyStart},
        {"VerifyStop", "",
            [](FprintDevice *device, const QDBusMessage &call) {
                device->stopAction(call, Action::Verify);
            }},
        {"EnrollStart", "s", &FprintDevice::enrollStart},
        {"EnrollStop", "",
            [](FprintDevice *device, const QDBusMessage &call) {
                device->stopAction(call, Action::Enroll);
            }},
    };
    for (const Method &method : methods) {
        if (message.member() == QLatin1String(method.name)) {
            if (checkSignature(message, QLatin1String(method.signature)))
                method.handler(this, message);
            return;
        }
    }
    sendError(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
        QStringLiteral("No such method \"%1\"").arg(message.member()));
}

void FprintDevice::authorized(const QDBusMessage &call, const QString &user,
    const QStringList &anyOf, const Authorizer::Callback &then)
{
    const QString caller = call.service();
    m_authorizer.authorize({caller, user, anyOf}, [this, call, caller, then](const auto &decision) {
        if (!decision.allowed) {
            qInfo("%s refused to %s: %s", qPrintable(call.member()), qPrintable(caller),
                qPrintable(decision.errorText));
            sendError(call, decision.errorName, decision.errorText);
            return;
        }
        then(decision);
    });
}

bool FprintDevice::checkClaimant(const QDBusMessage &call)
{
    if (m_owner.isEmpty()) {
        sendError(call, FprintApi::Error::claimDevice,
            QStringLiteral("Device was not claimed before use"));
        return false;
    }
    if (m_owner != call.service()) {
        sendError(call, FprintApi::Error::alreadyInUse,
            QStringLiteral("Device already in use by another user"));
        return false;
    }
    return true;
}

bool FprintDevice::checkIdle(const QDBusMessage &call)
{
    if (m_action == Action::None)
        return true;
    sendError(call, FprintApi::Error::alreadyInUse,
        m_action == Action::Verify ? QStringLiteral("Verification already in progress")
                                   : QStringLiteral("Enrollment already in progress"));
    return false;
}

bool FprintDevice::reachService(const QDBusMessage &call)
{
    QString why;
    if (m_goodix.reached() || m_goodix.reach(&why))
        return true;
    sendError(call, FprintApi::Error::internal, why);
    return false;
}

bool FprintDevice::enrolledFingers(const QString &user, QStringList *fingers, QString *why)
{
    QStringList all;
    if (!m_goodix.listFingers(user, &all, why))
        return false;
    fingers->clear();
    for (const QString &finger : qAsConst(FprintApi::fingerNames)) {
        if (all.contains(finger))
            fingers->append(finger);
    }
    return true;
}

void FprintDevice::claim(const QDBusMessage &call)
{
    if (!m_owner.isEmpty()) {
        sendError(
            call, FprintApi::Error::alreadyInUse, QStringLiteral("Device was already claimed"));
        return;
    }
    authorized(call, call.arguments().value(0).toString(),
        {FprintApi::Action::verify, FprintApi::Action::enroll},
        [this, call](const Authorizer::Decision &decision) {
            if (!m_owner.isEmpty()) {
                sendError(call, FprintApi::Error::alreadyInUse,
                    QStringLiteral("Device was already claimed"));
                return;
            }
            // The reader's service may have been restarted since it was
            // last reached: the claim goes to the one running now.
            QString why;
            if (!m_goodix.reach(&why)) {
                sendError(call, FprintApi::Error::internal, why);
                return;
            }
            std::string reason;
            const ExclusiveClaim::Outcome outcome
                = m_claim.take(decision.user.toStdString(), &reason);
            const QString text = QString::fromStdString(reason);
            switch (outcome) {
            case ExclusiveClaim::Outcome::Claimed:
                break;
            case ExclusiveClaim::Outcome::LockHeld:
            case ExclusiveClaim::Outcome::ClaimedElsewhere:
                sendError(call, FprintApi::Error::alreadyInUse, text);
                return;
            case ExclusiveClaim::Outcome::Failed:
                qWarning("cannot claim the reader for \"%s\": %s", qPrintable(decision.user),
                    qPrintable(text));
                sendError(call, FprintApi::Error::internal, text);
                return;
            }
            if (m_claim.strandedGivenBack()) {
                qInfo("gave back the claim for %s left by a sign-in or enrollment that is gone",
                    quotedName(*m_claim.strandedGivenBack()).c_str());
            }
            m_owner = call.service();
            m_user = decision.user;
            m_ownerWatch.setWatchedServices({m_owner});
            qInfo("claimed for \"%s\" by %s (uid %u)", qPrintable(m_user), qPrintable(m_owner),
                decision.uid);
            sendReply(call);
            announceChanged({{QStringLiteral("num-enroll-stages"), EnrollStages::count}});
            // The claimant may have left while it was being authorized.
            if (!m_bus.interface()->isServiceRegistered(m_owner))
                endClaim("its claimant left the bus");
        });
}

void FprintDevice::release(const QDBusMessage &call)
{
    if (!checkClaimant(call))
        return;
    endClaim("released");
    sendReply(call);
}

void FprintDevice::listEnrolledFingers(const QDBusMessage &call)
{
    authorized(call, call.arguments().value(0).toString(), {FprintApi::Action::verify},
        [this, call](const Authorizer::Decision &decision) {
            if (!reachService(call))
                return;
            QStringList fingers;
            QString why;
            if (!enrolledFingers(decision.user, &fingers, &why)) {
                sendError(call, FprintApi::Error::internal, why);
                return;
            }
            if (fingers.isEmpty()) {
                sendError(call, FprintApi::Error::noEnrolledPrints,
                    QStringLiteral("Failed to discover prints"));
                return;
            }
            sendReply(call, {fingers});
        });
}

void FprintDevice::deleteEnrolledFingers(const QDBusMessage &call)
{
    authorized(call, call.arguments().value(0).toString(), {FprintApi::Action::enroll},
        [this, call](const Authorizer::Decision &decision) {
            const bool ownClaim = m_owner == call.service();
            if (!m_owner.isEmpty() && !ownClaim) {
                sendError(call, FprintApi::Error::alreadyInUse,
                    QStringLiteral("Device already in use by another user"));
                return;
            }
            if (ownClaim && !checkIdle(call))
                return;
            if (!reachService(call))
                return;
            // Without a claim of the caller's, the deletion takes one of
            // its own for as long as it lasts.
            if (!ownClaim) {
                std::string reason;
                if (m_claim.take(decision.user.toStdString(), &reason)
                    != ExclusiveClaim::Outcome::Claimed) {
                    sendError(call, FprintApi::Error::alreadyInUse, QString::fromStdString(reason));
                    return;
                }
            }
            QString why;
            const bool deleted = m_goodix.deleteAllFingers(decision.user, &why);
            if (!ownClaim) {
                std::string reason;
                m_claim.giveBack(&reason);
            }
            if (!deleted) {
                sendError(call, FprintApi::Error::printsNotDeleted, why);
                return;
            }
            qInfo("deleted the fingers of \"%s\"", qPrintable(decision.user));
            sendReply(call);
        });
}

void FprintDevice::claimantAllowed(
    const QDBusMessage &call, const QString &action, const std::function<void()> &then)
{
    if (!checkClaimant(call))
        return;
    // Checked again once authorized: the claim or its scan may have changed
    // while polkit was asked.
    authorized(call, m_user, {action}, [this, call, then](const Authorizer::Decision &) {
        if (checkClaimant(call) && checkIdle(call))
            then();
    });
}

void FprintDevice::deleteEnrolledFingers2(const QDBusMessage &call)
{
    claimantAllowed(call, FprintApi::Action::enroll, [this, call] {
        QString why;
        if (serviceLost() || !m_goodix.deleteAllFingers(m_user, &why)) {
            sendError(call, FprintApi::Error::printsNotDeleted, why);
            return;
        }
        qInfo("deleted the fingers of \"%s\"", qPrintable(m_user));
        sendReply(call);
    });
}

void FprintDevice::deleteEnrolledFinger(const QDBusMessage &call)
{
    claimantAllowed(call, FprintApi::Action::enroll, [this, call] {
        const QString finger = call.arguments().value(0).toString();
        if (!FprintApi::isFingerName(finger)) {
            sendError(
                call, FprintApi::Error::invalidFingername, QStringLiteral("Invalid finger name"));
            return;
        }
        QStringList fingers;
        QString why;
        if (serviceLost() || !enrolledFingers(m_user, &fingers, &why)) {
            sendError(call, FprintApi::Error::printsNotDeleted, why);
            return;
        }
        if (!fingers.contains(finger)) {
            sendError(call, FprintApi::Error::noEnrolledPrints,
                QStringLiteral("Fingerprint for finger %1 not found").arg(finger));
            return;
        }
        if (!m_goodix.deleteFinger(m_user, finger, &why)) {
            sendError(call, FprintApi::Error::printsNotDeleted, why);
            return;
        }
        sendReply(call);
    });
}

void FprintDevice::verifyStart(const QDBusMessage &call)
{
    claimantAllowed(call, FprintApi::Action::verify, [this, call] {
        QString finger = call.arguments().value(0).toString();
        if (finger.isEmpty())
            finger = FprintApi::anyFinger;
        if (finger != FprintApi::anyFinger && !FprintApi::isFingerName(finger)) {
            sendError(
                call, FprintApi::Error::invalidFingername, QStringLiteral("Invalid finger name"));
            return;
        }
        if (serviceLost()) {
            sendError(call, FprintApi::Error::internal,
                QStringLiteral("The reader's service has left; release the device"));
            return;
        }
        QStringList fingers;
        QString error;
        if (!enrolledFingers(m_user, &fingers, &error)) {
            sendError(call, FprintApi::Error::internal, error);
            return;
        }
        if (fingers.isEmpty() || (finger != FprintApi::anyFinger && !fingers.contains(finger))) {
            sendError(
                call, FprintApi::Error::noEnrolledPrints, QStringLiteral("No enrolled prints"));
            return;
        }
        // The reader matches any of the user's fingers, whichever was asked for.
        const QString selected = fingers.size() == 1 ? fingers.first() : FprintApi::anyFinger;
        startScan(call, Action::Verify, QString(), selected);
    });
}

void FprintDevice::enrollStart(const QDBusMessage &call)
{
    claimantAllowed(call, FprintApi::Action::enroll, [this, call] {
        const QString finger = call.arguments().value(0).toString();
        if (!FprintApi::isFingerName(finger)) {
            sendError(
                call, FprintApi::Error::invalidFingername, QStringLiteral("Invalid finger name"));
            return;
        }
        if (serviceLost()) {
            sendError(call, FprintApi::Error::internal,
                QStringLiteral("The reader's service has left; release the device"));
            return;
        }
        startScan(call, Action::Enroll, finger, QString());
    });
}

void FprintDevice::startScan(
    const QDBusMessage &call, Action action, const QString &finger, const QString &selected)
{
    m_action = action;
    m_phase = Phase::Starting;
    m_startCall = call;
    m_stages.reset();
    const quint64 scan = ++m_scan;
    const QDBusPendingCall pending
        = action == Action::Verify ? m_goodix.verify() : m_goodix.enroll(m_user, finger);
    auto *watcher = new QDBusPendingCallWatcher(pending, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [this, scan, action, selected](QDBusPendingCallWatcher *answer) {
            answer->deleteLater();
            // Stopped, released or left meanwhile: that already answered.
            if (scan != m_scan || m_phase != Phase::Starting)
                return;
            const QDBusMessage call = m_startCall;
            m_startCall = QDBusMessage();
            if (answer->isError()) {
                m_action = Action::None;
                sendError(call, FprintApi::Error::internal, answer->error().message());
                return;
            }
            m_phase = Phase::Scanning;
            sendReply(call);
            if (action == Action::Verify)
                emitSignal(QStringLiteral("VerifyFingerSelected"), {selected});
            setFingerNeeded(true);
        });
}

void FprintDevice::stopAction(const QDBusMessage &call, Action action)
{
    if (!checkClaimant(call))
        return;
    if (m_action != action) {
        sendError(call, FprintApi::Error::noActionInProgress,
            action == Action::Verify ? QStringLiteral("No verification in progress")
                                     : QStringLiteral("No enrollment in progress"));
        return;
    }
    cancelAction();
    sendReply(call);
}

void FprintDevice::cancelAction(const QString &startError)
{
    if (m_action == Action::None)
        return;
    const Action action = m_action;
    const bool running = m_phase != Phase::Done;
    if (m_phase == Phase::Starting) {
        sendError(m_startCall, FprintApi::Error::internal, startError);
        m_startCall = QDBusMessage();
    }
    m_action = Action::None;
    m_phase = Phase::Done;
    ++m_scan;
    setFingerNeeded(false);
    if (running && !serviceLost()) {
        QString why;
        const bool stopped
            = action == Action::Verify ? m_goodix.stopVerify(&why) : m_goodix.stopEnroll(&why);
        if (!stopped)
            qWarning("cannot stop the scan: %s", qPrintable(why));
    }
}

void FprintDevice::endClaim(const char *why)
{
    cancelAction();
    // After the reader's service left, there is only the lock to give back.
    std::string error;
    if (!m_claim.giveBack(&error))
        qWarning("cannot give back the claim for \"%s\": %s", qPrintable(m_user), error.c_str());
    qInfo("claim for \"%s\" by %s ended: %s", qPrintable(m_user), qPrintable(m_owner), why);
    m_ownerWatch.setWatchedServices({});
    m_owner.clear();
    m_user.clear();
    announceChanged({{QStringLiteral("num-enroll-stages"), -1}});
}

void FprintDevice::sendStatus(const QString &result, bool done)
{
    // The result first: a sign-in waits for it, nobody for the property.
    emitSignal(m_action == Action::Verify ? verifySignal : enrollSignal, {result, done});
    if (done) {
        m_phase = Phase::Done;
        setFingerNeeded(false);
    }
}

void FprintDevice::setFingerNeeded(bool needed)
{
    if (needed == m_fingerNeeded)
        return;
    m_fingerNeeded = needed;
    announceChanged({{QStringLiteral("finger-needed"), needed}});
}

void FprintDevice::onOwnerLeft(const QString &name)
{
    if (!m_owner.isEmpty() && name == m_owner)
        endClaim("its claimant left the bus");
}

void FprintDevice::onServiceLost()
{
    if (m_owner.isEmpty())
        return;
    qWarning("the reader's service left the bus while claimed for \"%s\"", qPrintable(m_user));
    m_claim.forget();
    if (m_action == Action::None)
        return;
    if (m_phase == Phase::Starting) {
        cancelAction(QStringLiteral("The reader's service left"));
        return;
    }
    if (m_phase == Phase::Scanning) {
        sendStatus(m_action == Action::Verify ? QStringLiteral("verify-disconnected")
                                              : QStringLiteral("enroll-disconnected"),
            true);
    }
}

void FprintDevice::onVerifyStatus(const QString &id, int code)
{
    if (m_action != Action::Verify || m_phase != Phase::Scanning || id != m_user)
        return;
    switch (code) {
    case VerifyCode::Match:
        sendStatus(QStringLiteral("verify-match"), true);
        qInfo("verification for \"%s\": match", qPrintable(m_user));
        return;
    case VerifyCode::NoMatch:
        sendStatus(QStringLiteral("verify-no-match"), true);
        return;
    case VerifyCode::Retry:
        // The reader's service has already asked for the next touch.
        sendStatus(QStringLiteral("verify-retry-scan"), false);
        return;
    default:
        sendStatus(QStringLiteral("verify-unknown-error"), true);
        QString why;
        m_goodix.stopVerify(&why);
        return;
    }
}

void FprintDevice::onEnrollStatus(const QString &id, int code, const QString &text)
{
    if (m_action != Action::Enroll || m_phase != Phase::Scanning || id != m_user)
        return;
    switch (code) {
    case EnrollCode::Progress: {
        const QJsonObject detail = QJsonDocument::fromJson(text.toUtf8()).object();
        if (m_stages.progress(detail.value(QStringLiteral("progress")).toInt()))
            sendStatus(QStringLiteral("enroll-stage-passed"), false);
        return;
    }
    case EnrollCode::Retry:
        // The reader's service has already asked for the next touch.
        sendStatus(QStringLiteral("enroll-retry-scan"), false);
        return;
    case EnrollCode::Enrolled: {
        sendStatus(QStringLiteral("enroll-completed"), true);
        qInfo("enrolled a finger for \"%s\"", qPrintable(m_user));
        return;
    }
    case EnrollCode::NotEnrolled:
        sendStatus(QStringLiteral("enroll-failed"), true);
        return;
    default:
        sendStatus(QStringLiteral("enroll-unknown-error"), true);
        QString why;
        m_goodix.stopEnroll(&why);
        return;
    }
}
