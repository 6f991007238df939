#pragma once

#include "authorizer.h"
#include "bridgeobject.h"
#include "enrollstages.h"
#include "exclusiveclaim.h"
#include "goodixclaimchannel.h"

#include <QDBusMessage>
#include <QDBusServiceWatcher>

#include <functional>

class GoodixConnection;

// The reader as the desktops know it: /net/reactivated/Fprint/Device/0.
// A claim belongs to the caller's unique bus name and acts for one user; the
// bridge holds the reader's own claim for that user under the machine-wide
// claim lock meanwhile, and gives both back when the caller releases or
// leaves the bus. One scan at a time, started by the claimant; every scan
// ends with exactly one status whose done flag is set, and only the
// reports that came after the bridge's own request to the reader's
// service, for the claimed user, count.
class FprintDevice : public BridgeObject
{
    Q_OBJECT

public:
    FprintDevice(const QDBusConnection &bus, GoodixConnection &goodix, Authorizer &authorizer,
        QObject *parent = nullptr);
    ~FprintDevice() override;

protected:
    QVariantMap properties() const override;
    QString introspection() const override;
    void call(const QDBusMessage &message) override;

private:
    enum class Action { None, Verify, Enroll };
    enum class Phase {
        Starting, // the request to the reader's service is not answered yet
        Scanning,
        Done, // the final status was sent; the client stops it
    };

    // Runs `then` once the caller is allowed one of `anyOf` for `user`
    // ("" for its own); refuses the call otherwise, or at once when the
    // caller's user has too many calls waiting.
    void authorized(const QDBusMessage &call, const QString &user, const QStringList &anyOf,
        const Authorizer::Callback &then);
    // Runs `then` if the caller holds the claim, is allowed `action` for
    // the claimed user and no scan runs; refuses the call otherwise.
    void claimantAllowed(
        const QDBusMessage &call, const QString &action, const std::function<void()> &then);
    // True if the caller holds the claim; otherwise refuses the call.
    bool checkClaimant(const QDBusMessage &call);
    bool checkIdle(const QDBusMessage &call);
    bool reachService(const QDBusMessage &call);
    // The user's fingers that carry one of the ten names.
    bool enrolledFingers(const QString &user, QStringList *fingers, QString *why);

    void claim(const QDBusMessage &call);
    void release(const QDBusMessage &call);
    void listEnrolledFingers(const QDBusMessage &call);
    void deleteEnrolledFingers(const QDBusMessage &call);
    void deleteEnrolledFingers2(const QDBusMessage &call);
    void deleteEnrolledFinger(const QDBusMessage &call);
    void verifyStart(const QDBusMessage &call);
    void enrollStart(const QDBusMessage &call);
    void stopAction(const QDBusMessage &call, Action action);

    void startScan(
        const QDBusMessage &call, Action action, const QString &finger, const QString &selected);
    // Stops a scan that has not ended; forgets the action. A scan still
    // starting has its call answered with `startError`.
    void cancelAction(const QString &startError = QStringLiteral("Stopped"));
    void endClaim(const char *why);
    void sendStatus(const QString &result, bool done);
    void setFingerNeeded(bool needed);

    void onOwnerLeft(const QString &name);
    void onServiceLost();
    void onVerifyStatus(const QString &id, int code);
    void onEnrollStatus(const QString &id, int code, const QString &text);

    GoodixConnection &m_goodix;
    Authorizer &m_authorizer;
    GoodixClaimChannel m_channel;
    ExclusiveClaim m_claim;
    QDBusServiceWatcher m_ownerWatch;

    QString m_owner; // the claimant's unique name; empty when unclaimed
    QString m_user;
    // While claimed: the reader's service left, taking the claim with it.
    bool serviceLost() const { return !m_claim.held(); }

    Action m_action = Action::None;
    Phase m_phase = Phase::Done;
    // Counts the scans, so that an answer to an earlier one is told apart.
    quint64 m_scan = 0;
    QDBusMessage m_startCall;
    bool m_fingerNeeded = false;
    EnrollStages m_stages;
};
