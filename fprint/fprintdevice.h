#pragma once

#include "authorizer.h"
#include "bridgeobject.h"
#include "callerprocess.h"
#include "enrollstages.h"
#include "exclusiveclaim.h"
#include "goodixclaimchannel.h"
#include "jobqueue.h"
#include "lidwatcher.h"
#include "signinrecord.h"

#include <QDBusMessage>
#include <QDBusServiceWatcher>

#include <functional>

class GoodixConnection;

// The reader as the desktops know it: /net/reactivated/Fprint/Device/0.
// A claim belongs to the caller's unique bus name and acts for one user,
// until the caller releases it or leaves the bus. It is the bridge's own
// reservation: the reader's claim and the machine-wide claim lock are taken
// only while a verification, enrollment or deletion runs, and given back
// when it ends, so an idle claim keeps no sign-in from the reader; it
// yields to a claim by root or by the user at the machine. One operation at
// a time, started by the claimant; every scan ends with exactly one status
// whose done flag is set, and only the reports that came after the bridge's
// own request to the reader's service, for the claimed user, count. What
// the bridge tells about a claim (its statuses and property changes) goes
// to the claimant's connection alone.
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
    enum class Action { None, Verify, Enroll, Delete };
    enum class Phase {
        Starting, // the reader is being claimed, or the request is not answered yet
        Scanning,
        Done, // the final status was sent; the client stops it
    };

    // Runs `then` once the caller is allowed one of `anyOf` for `user`
    // ("" for its own); refuses the call otherwise, or at once when the
    // caller's user has too many calls waiting.
    void authorized(const QDBusMessage &call, const QString &user, const QStringList &anyOf,
        const Authorizer::Callback &then);
    // Runs `then` if the caller holds the claim, is allowed `action` for
    // the claimed user and no operation runs; refuses the call otherwise.
    void claimantAllowed(
        const QDBusMessage &call, const QString &action, const std::function<void()> &then);
    // The rules that keep the password the master key, read at each
    // VerifyStart; refuses the call with what the person is to be told.
    bool passwordRulesAllow(const QDBusMessage &call);
    // A finger the reader recognised for the claimed user, or did not.
    void countAttempt(bool recognised);
    // Runs `then` if the claimant's process asks for its own user, or is a
    // root program (a greeter, a lock screen, login), and the user sits at
    // the machine where that can be told; refuses the call otherwise.
    void offeredToCaller(const QDBusMessage &call, const std::function<void()> &then);
    // True if the caller holds the claim; otherwise refuses the call.
    bool checkClaimant(const QDBusMessage &call);
    bool checkIdle(const QDBusMessage &call);
    bool operationRunning() const { return m_action != Action::None && m_phase != Phase::Done; }
    // The claimed user's fingers that carry one of the ten names; for jobs.
    bool enrolledFingers(const QString &user, QStringList *fingers, QString *why);

    void claim(const QDBusMessage &call);
    // Makes the caller the claimant, once the reader is free right now.
    void reserve(const QDBusMessage &call, const Authorizer::Decision &decision);
    void release(const QDBusMessage &call);
    void listEnrolledFingers(const QDBusMessage &call);
    void deleteEnrolledFingers(const QDBusMessage &call);
    void deleteEnrolledFingers2(const QDBusMessage &call);
    void deleteEnrolledFinger(const QDBusMessage &call);
    // Deletes every finger of `user`, holding the reader meanwhile, and
    // answers `call`.
    void deleteAllFingers(const QDBusMessage &call, const QString &user);
    void verifyStart(const QDBusMessage &call);
    void startVerification(const QDBusMessage &call, const QString &finger);
    void enrollStart(const QDBusMessage &call);
    void stopAction(const QDBusMessage &call, Action action);

    // Starts an operation answering `call`; returns its number.
    quint64 beginOperation(const QDBusMessage &call, Action action);
    bool current(quint64 operation) const { return operation == m_scan; }
    // Reaches the reader's service, then runs `job` on the calls' thread
    // with the reader claimed for `user`, and gives the reader back unless
    // the job returns true; then runs `then` with the claim's outcome and
    // what stood in the way.
    void withReader(const QString &user, const std::function<bool()> &job,
        const std::function<void(ExclusiveClaim::Outcome, const QString &)> &then);
    // Ends the operation that was starting; returns its call, to be answered.
    QDBusMessage endStart();
    void refuseOutcome(
        const QDBusMessage &call, ExclusiveClaim::Outcome outcome, const QString &why);
    void startScan(quint64 operation, const QString &finger, const QString &selected);
    // Stops the scan `action` (if any) and gives the reader back.
    void giveBackReader(Action stop);
    // Stops an operation that has not ended; forgets the action. A scan
    // still starting has its call answered with `startError`.
    void cancelAction(const QString &startError = QStringLiteral("Stopped"));
    void endClaim(const char *why);
    // `stop`: the reader's service is told to stop the scan as well.
    void sendStatus(const QString &result, bool done, bool stop = false);
    void setFingerNeeded(bool needed);

    void onOwnerLeft(const QString &name);
    void onServiceLost();
    void onVerifyStatus(const QString &id, int code);
    void onEnrollStatus(const QString &id, int code, const QString &text);
    void onLidClosed();

    GoodixConnection &m_goodix;
    Authorizer &m_authorizer;
    CallerProcess m_callers;
    // Who asks for a sign-in, and who sits at the machine, judged away from
    // the loop (the login manager may be slow).
    JobQueue m_signIns;
    SignInRecord m_record;
    LidWatcher m_lid;
    // Used by the jobs on the calls' thread only.
    GoodixClaimChannel m_channel;
    ExclusiveClaim m_claim;
    QDBusServiceWatcher m_ownerWatch;

    QString m_owner; // the claimant's unique name; empty when unclaimed
    QString m_user;

    Action m_action = Action::None;
    Phase m_phase = Phase::Done;
    // Counts the operations, so that an answer to an earlier one is told
    // apart.
    quint64 m_scan = 0;
    QDBusMessage m_startCall;
    // The reader's service was asked for the scan of the running operation.
    bool m_scanRequested = false;
    // The reader's service left during the running operation.
    bool m_serviceLeft = false;
    bool m_fingerNeeded = false;
    EnrollStages m_stages;
};
