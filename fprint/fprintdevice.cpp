/*
 * Serves the desktops' fingerprint API object on the bus: clients claim the device, then verify,
 * enroll or delete fingers, while the work itself goes to the reader's service through
 * GoodixConnection. A method passes from call() through authorization and, where needed, claim and
 * idle checks, then runs blocking work as jobs whose results come back in callbacks. A claim is
 * only a name in m_owner and m_user; the reader itself is held just for the length of one
 * operation. m_action, m_phase and the operation number from beginOperation tell late callbacks
 * whether their operation still counts. Status reports from the reader's service become signals to
 * the claimant until a final one ends the scan and gives the reader back.
 */
#include "fprintdevice.h"

#include "fprintapi.h"
#include "goodixconnection.h"
#include "passwordrules.h"
#include "quotedname.h"
#include "signinrequester.h"
#include "signinsettings.h"
#include "statuscodes.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QJsonDocument>
#include <QJsonObject>

#include <pwd.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <vector>

namespace {

const QString deviceName = QStringLiteral("Goodix fingerprint sensor");

const QString verifySignal = QStringLiteral("VerifyStatus");
const QString enrollSignal = QStringLiteral("EnrollStatus");

// What a caller is told when the reader is busy: never who holds it.
const QString readerInUse = QStringLiteral("The reader is in use by another sign-in or enrollment");
const QString alreadyClaimed = QStringLiteral("Device was already claimed");

// How long a sign-in's judgement (the login manager's answer) may wait for
// the ones before it.
constexpr int signInBoundMs = 2 * 3000;

// Looks a user up by name in the system's user database. An unknown user and a failed lookup both
// give false, and *uid is then left as it was, so a caller must set it beforehand or not read it.
bool uidOf(const QString &user, uid_t *uid)
{
    // sysconf answers -1 where the system sets no limit; the buffer is then 16384 bytes. The
    // strings of the entry live in this buffer, but only the number is taken out of it.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    struct passwd entry;
    struct passwd *found = nullptr;
    const QByteArray name = user.toLocal8Bit();
    if (getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    *uid = found->pw_uid;
    return true;
}

} // namespace

// The connection and the authorizer are held by reference and must outlive this object: the
// destructor still uses the connection's job queue. The watch on the claimant gets its name later,
// in reserve().
FprintDevice::FprintDevice(
    const QDBusConnection &bus, GoodixConnection &goodix, Authorizer &authorizer, QObject *parent)
    : BridgeObject(bus, FprintApi::devicePath, FprintApi::deviceInterface, parent)
    , m_goodix(goodix)
    , m_authorizer(authorizer)
    , m_callers(bus)
    , m_lid(bus)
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
    // Queued, so that onLidClosed runs from the event loop and not inside the watcher's own
    // signal: it ends in setFingerNeeded(), which calls back into m_lid.
    connect(&m_lid, &LidWatcher::lidClosed, this, &FprintDevice::onLidClosed, Qt::QueuedConnection);
}

FprintDevice::~FprintDevice()
{
    // Ending the claim may queue a job that stops the scan and gives the reader back, so it has to
    // come before the drain.
    if (!m_owner.isEmpty())
        endClaim("the bridge ends");
    // The jobs that use the claim run before it goes.
    m_goodix.jobs().drain();
}
QVariantMap FprintDevice::properties() const
{
    // The number of stages depends on the claim: -1 while nobody holds the device, 5 while
    // somebody does. reserve() and endClaim() announce these same two values, so a change here
    // needs one there.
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

// Finds the handler by member name in a fixed table and runs it only if the arguments fit the
// signature listed beside it. Handlers can therefore read their one string argument without
// testing its type.
void FprintDevice::call(const QDBusMessage &message)
{
    struct Method
    {
        const char *name;
        const char *signature;
        // Takes a member function as well as a plain lambda; with a member function the device
        // pointer becomes the object it is called on. The two Stop methods need lambdas because
        // stopAction also wants to know which action is meant.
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
            // The name was found, so the search ends here even if the signature does not fit;
            // going on would answer the call a second time as an unknown method.
            if (checkSignature(message, QLatin1String(method.signature)))
                method.handler(this, message);
            return;
        }
    }
    sendError(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
        QStringLiteral("No such method \"%1\"").arg(message.member()));
}

// Asks the authorizer whether the caller may do one of the actions in `anyOf` for `user`. A
// refusal is logged and answered here, so `then` runs only for an allowed caller and still has to
// answer the call itself. The claim may change before the decision comes, so whatever `then`
// relies on has to be checked inside it.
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

// False means that the call has been answered with an error and the caller must simply return. The
// claimant is known by its connection's bus name, not by its user: a second program of the same
// user is refused too.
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

// Answers the call itself when it returns false, like checkClaimant. A verification or enrollment
// that has sent its final result still counts as busy, because m_action stays set until the client
// calls the matching Stop.
bool FprintDevice::checkIdle(const QDBusMessage &call)
{
    if (m_action == Action::None)
        return true;
    sendError(call, FprintApi::Error::alreadyInUse,
        m_action == Action::Verify       ? QStringLiteral("Verification already in progress")
            : m_action == Action::Enroll ? QStringLiteral("Enrollment already in progress")
                                         : QStringLiteral("Deletion in progress"));
    return false;
}

// Reads the user's fingers from the reader's service, so it belongs in a job. Names outside the
// API's ten are dropped, and the rest come in the order of fingerNames whatever the service's own
// order: a user with only unknown names has an empty list and a true result. On failure `fingers`
// is left untouched and `why` tells the reason.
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

// Runs `job` in the connection's job queue while the reader is claimed for `user`, then calls
// `then` back with the outcome. The job is run only if the claim was won. It returns true to keep
// the claim, which the caller must later return through giveBackReader, or false to have it given
// back right after. `then` hears Claimed in both cases, so what the job found has to travel in a
// shared object of the caller's.
void FprintDevice::withReader(const QString &user, const std::function<bool()> &job,
    const std::function<void(ExclusiveClaim::Outcome, const QString &)> &then)
{
    // The reader's service may have been restarted since it was last
    // reached: the claim goes to the one running now.
    m_goodix.reach([this, user, job, then](bool reached, const QString &notReached) {
        if (!reached) {
            then(ExclusiveClaim::Outcome::Failed, notReached);
            return;
        }
        struct Result
        {
            // Unless the job ran in time.
            ExclusiveClaim::Outcome outcome = ExclusiveClaim::Outcome::Failed;
            std::string why = "the reader's service does not answer";
            std::optional<std::string> stranded;
        };
        // Shared by the job and the callback, so it lives until both are done with it. Its first
        // values describe a job that did not run: the callback then reports a failure without
        // further tests.
        auto result = std::make_shared<Result>();
        m_goodix.jobs().run(
            this,
            [this, user, job, result] {
                result->outcome = m_claim.take(user.toStdString(), &result->why);
                if (result->outcome != ExclusiveClaim::Outcome::Claimed)
                    return;
                result->stranded = m_claim.strandedGivenBack();
                // The claim is given back inside the same job, so no other queued job comes
                // between. A failure to do so is only logged, since the work itself is done and
                // its outcome stands.
                if (!job()) {
                    std::string error;
                    if (!m_claim.giveBack(&error))
                        qWarning("cannot give back the claim for \"%s\": %s", qPrintable(user),
                            error.c_str());
                }
            },
            [result, then] {
                if (result->stranded) {
                    qInfo("gave back the claim for %s left by a sign-in or enrollment that is gone",
                        quotedName(*result->stranded).c_str());
                }
                then(result->outcome, QString::fromStdString(result->why));
            },
            QDeadlineTimer(GoodixConnection::queueBoundMs));
    });
}

// Turns a claim that was not won into the error for the client: an occupied reader gives
// alreadyInUse, a failing service an internal error. On Claimed it sends nothing, and the answer
// remains the caller's to give.
void FprintDevice::refuseOutcome(
    const QDBusMessage &call, ExclusiveClaim::Outcome outcome, const QString &why)
{
    switch (outcome) {
    case ExclusiveClaim::Outcome::Claimed:
        return;
    case ExclusiveClaim::Outcome::LockHeld:
    case ExclusiveClaim::Outcome::ClaimedElsewhere:
        // Who holds it (a process, a user) is for the log only.
        qInfo("%s by %s refused: %s", qPrintable(call.member()), qPrintable(call.service()),
            qPrintable(why));
        sendError(call, FprintApi::Error::alreadyInUse, readerInUse);
        return;
    case ExclusiveClaim::Outcome::Failed:
        qWarning("%s by %s failed: %s", qPrintable(call.member()), qPrintable(call.service()),
            qPrintable(why));
        sendError(call, FprintApi::Error::internal,
            QStringLiteral("The reader's service cannot be used"));
        return;
    }
}

// Claims the device for the user named in the call; the right to verify or to enroll is enough. A
// free device is reserved at once. If another client holds it idle, root takes it over directly
// and another user only when judged to be at the seat; with an operation running the claim is
// refused.
void FprintDevice::claim(const QDBusMessage &call)
{
    if (m_owner == call.service()) {
        sendError(call, FprintApi::Error::alreadyInUse, alreadyClaimed);
        return;
    }
    authorized(call, call.arguments().value(0).toString(),
        {FprintApi::Action::verify, FprintApi::Action::enroll},
        [this, call](const Authorizer::Decision &decision) {
            if (m_owner.isEmpty()) {
                reserve(call, decision);
                return;
            }
            // The caller can have become the owner since the first test, if it sent two Claims
            // before the first was authorized.
            if (m_owner == call.service() || operationRunning()) {
                sendError(call, FprintApi::Error::alreadyInUse, alreadyClaimed);
                return;
            }
            // An idle claim is only a reservation: root (a greeter, a lock
            // screen, sudo) and the user at the machine go before it, also
            // before root's own (a sudo its user stopped after its claim).
            const QString holder = m_owner;
            // Tests holder and operation again, because judging the seat takes time in which the
            // old claim can end, change hands or begin a scan. The holder's name is compared with
            // the one seen when the claim was authorized, so a newer claimant is not displaced by
            // a judgement made about an earlier one.
            const auto takeOver = [this, call, decision, holder] {
                if (m_owner != holder || operationRunning()) {
                    sendError(call, FprintApi::Error::alreadyInUse, alreadyClaimed);
                    return;
                }
                qInfo("idle claim for \"%s\" by %s yields to %s (uid %u)", qPrintable(m_user),
                    qPrintable(m_owner), qPrintable(call.service()), decision.uid);
                // Must come before reserve(), which refuses while m_owner is set. The device has
                // no owner until the reader has answered, so a third client can get in between,
                // and the later of the two is then refused.
                endClaim("yielded to a claim at the machine");
                reserve(call, decision);
            };
            if (decision.uid == 0) {
                takeOver();
                return;
            }
            // False until the judge says otherwise, so a judgement that did not run within the
            // 6000 ms bound refuses the takeover.
            auto atSeat = std::make_shared<bool>(false);
            m_signIns.run(
                this,
                [uid = uid_t(decision.uid), atSeat] {
                    std::string why;
                    *atSeat = SignInRequester::judge(uid, uid, &why)
                        == SignInRequester::Verdict::AtSeat;
                },
                [this, call, takeOver, atSeat] {
                    if (*atSeat)
                        takeOver();
                    else
                        sendError(call, FprintApi::Error::alreadyInUse, alreadyClaimed);
                },
                QDeadlineTimer(signInBoundMs));
        });
}

// Makes the caller the owner, the one place where m_owner is filled. The job passed to withReader
// does nothing and returns false: the reader is claimed and given back at once, purely as a test
// of whether it can be had.
void FprintDevice::reserve(const QDBusMessage &call, const Authorizer::Decision &decision)
{
    // Nothing is held for the claim, but a client is told at once if the
    // reader is in use now (a sign-in at it, another program's claim).
    withReader(
        decision.user, [] { return false; },
        [this, call, decision](ExclusiveClaim::Outcome outcome, const QString &why) {
            if (outcome != ExclusiveClaim::Outcome::Claimed) {
                refuseOutcome(call, outcome, why);
                return;
            }
            // Two reservations can be under way together, both started while the device was free.
            // The first to get here wins.
            if (!m_owner.isEmpty()) {
                sendError(call, FprintApi::Error::alreadyInUse, alreadyClaimed);
                return;
            }
            // The claimant may have left while it was being authorized.
            if (!m_bus.interface()->isServiceRegistered(call.service())) {
                qInfo("claim for \"%s\" by %s dropped: it left the bus", qPrintable(decision.user),
                    qPrintable(call.service()));
                return;
            }
            m_owner = call.service();
            m_user = decision.user;
            // Set only after the caller was found on the bus: the watcher reports departures, so a
            // client that had already gone would never be reported and its claim would stay for
            // good.
            m_ownerWatch.setWatchedServices({m_owner});
            qInfo("claimed for \"%s\" by %s (uid %u)", qPrintable(m_user), qPrintable(m_owner),
                decision.uid);
            sendReply(call);
            announceChanged(m_owner, {{QStringLiteral("num-enroll-stages"), EnrollStages::count}});
        });
}

void FprintDevice::release(const QDBusMessage &call)
{
    if (!checkClaimant(call))
        return;
    endClaim("released");
    sendReply(call);
}

// Needs neither the device's claim nor the reader's, only the right to verify, so it also works
// while another client holds the device. An empty list is answered with an error and not with an
// empty reply.
void FprintDevice::listEnrolledFingers(const QDBusMessage &call)
{
    authorized(call, call.arguments().value(0).toString(), {FprintApi::Action::verify},
        [this, call](const Authorizer::Decision &decision) {
            m_goodix.reach([this, call, user = decision.user](bool reached, const QString &why) {
                if (!reached) {
                    sendError(call, FprintApi::Error::internal, why);
                    return;
                }
                struct Listed
                {
                    bool ok = false;
                    QStringList fingers;
                    QString why = QStringLiteral("the reader's service does not answer");
                };
                auto listed = std::make_shared<Listed>();
                m_goodix.jobs().run(
                    this,
                    [this, user, listed] {
                        listed->ok = enrolledFingers(user, &listed->fingers, &listed->why);
                    },
                    [this, call, listed] {
                        if (!listed->ok)
                            sendError(call, FprintApi::Error::internal, listed->why);
                        else if (listed->fingers.isEmpty())
                            sendError(call, FprintApi::Error::noEnrolledPrints,
                                QStringLiteral("Failed to discover prints"));
                        else
                            sendReply(call, {listed->fingers});
                    },
                    QDeadlineTimer(GoodixConnection::queueBoundMs));
            });
        });
}

// Marks the start of a verification, enrollment or deletion and returns its number. Callbacks keep
// that number and hand it to current(): work finished for an operation that was stopped must not
// touch the one after it. Call it only when checkIdle has passed, as it overwrites the start call
// still waiting for an answer.
quint64 FprintDevice::beginOperation(const QDBusMessage &call, Action action)
{
    m_action = action;
    m_phase = Phase::Starting;
    m_startCall = call;
    m_scanRequested = false;
    m_serviceLeft = false;
    m_stages.reset();
    return ++m_scan;
}

// Ends an operation that is still starting and hands over its unanswered call, to be answered by
// whoever calls this. Clearing m_startCall keeps a later cancelAction from answering it again.
QDBusMessage FprintDevice::endStart()
{
    const QDBusMessage call = m_startCall;
    m_startCall = QDBusMessage();
    m_action = Action::None;
    m_phase = Phase::Done;
    return call;
}

// Takes the user from the call and so works without a claim, as well as for the claimant itself.
// Claim and idleness are tested only after authorization, when the answer is about to be used.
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
            if (!checkIdle(call))
                return;
            // Claimed or not, the deletion holds the reader for as long as
            // it lasts.
            deleteAllFingers(call, decision.user);
        });
}

// Runs `then` only for the claimant, authorized for `action` on the claimed user, with no
// operation in progress. The first test spares a client without the claim the authorization.
void FprintDevice::claimantAllowed(
    const QDBusMessage &call, const QString &action, const std::function<void()> &then)
{
    if (!checkClaimant(call))
        return;
    // Checked again once authorized: the claim or its operation may have
    // changed while polkit was asked.
    authorized(call, m_user, {action}, [this, call, then](const Authorizer::Decision &) {
        if (checkClaimant(call) && checkIdle(call))
            then();
    });
}

// Runs `then` only if the process behind the caller is one that a finger may be offered to. It
// goes in three steps: ask the bus for the process id, judge that process in a job, then ask
// whether the connection is still there. A refusal is answered here.
void FprintDevice::offeredToCaller(const QDBusMessage &call, const std::function<void()> &then)
{
    // Kept from now, because the claim can pass to another user during the judgement; the verdict
    // was reached for this one and must not serve for that one.
    const QString user = m_user;
    const QString caller = call.service();
    m_callers.processId(caller, [this, call, caller, user, then](uint pid) {
        struct Judgement
        {
            // Stays Unknown if the process had left or the job did not run in time; offered() then
            // decides on that value like on the others.
            SignInRequester::Verdict verdict = SignInRequester::Verdict::Unknown;
            std::string why = "who asks cannot be told in time";
        };
        auto judgement = std::make_shared<Judgement>();
        // A user who cannot be looked up gets the number -1, which the system reserves as no
        // user's, so the process is not compared with some real account by accident.
        uid_t userUid = uid_t(-1);
        if (!uidOf(user, &userUid))
            userUid = uid_t(-1);
        m_signIns.run(
            this,
            [pid, userUid, judgement] {
                if (pid == 0)
                    judgement->why = "it left the bus";
                else
                    judgement->verdict
                        = SignInRequester::judgeProcess(pid_t(pid), userUid, &judgement->why);
            },
            [this, call, caller, user, then, pid, judgement] {
                // What was read of the process counts only if its connection
                // is still there.
                m_callers.stillConnected(caller, [=](bool connected) {
                    if (!connected || !SignInRequester::offered(judgement->verdict)) {
                        qInfo("verification for \"%s\" withheld from %s (process %u): %s",
                            qPrintable(user), qPrintable(caller), pid,
                            connected ? judgement->why.c_str() : "it left the bus");
                        sendError(call, FprintApi::Error::permissionDenied,
                            QStringLiteral("A finger is offered only to a sign-in asked for by its "
                                           "own user at the machine"));
                        return;
                    }
                    // The claim or its operation may have changed meanwhile.
                    if (checkClaimant(call) && m_user == user && checkIdle(call))
                        then();
                });
            },
            QDeadlineTimer(signInBoundMs));
    });
}

void FprintDevice::deleteEnrolledFingers2(const QDBusMessage &call)
{
    claimantAllowed(
        call, FprintApi::Action::enroll, [this, call] { deleteAllFingers(call, m_user); });
}

// Deletes the user's fingers with the reader claimed just for that one job. `why` and `deleted`
// carry the result of the job over to the callback, as the claim's outcome alone does not tell
// whether the deletion succeeded.
void FprintDevice::deleteAllFingers(const QDBusMessage &call, const QString &user)
{
    const quint64 operation = beginOperation(call, Action::Delete);
    auto why = std::make_shared<QString>();
    auto deleted = std::make_shared<bool>(false);
    withReader(
        user,
        [this, user, why, deleted] {
            *deleted = m_goodix.deleteAllFingers(user, why.get());
            return false;
        },
        [this, call, operation, user, why, deleted](
            ExclusiveClaim::Outcome outcome, const QString &refusal) {
            // A deletion is not stopped: it answers its own call.
            if (current(operation))
                endStart();
            if (outcome != ExclusiveClaim::Outcome::Claimed) {
                refuseOutcome(call, outcome, refusal);
            } else if (!*deleted) {
                sendError(call, FprintApi::Error::printsNotDeleted, *why);
            } else {
                qInfo("deleted the fingers of \"%s\"", qPrintable(user));
                sendReply(call);
            }
        });
}

// Deletes one finger of the claimed user. The name is checked before beginOperation, so a bad one
// leaves no operation to undo.
void FprintDevice::deleteEnrolledFinger(const QDBusMessage &call)
{
    claimantAllowed(call, FprintApi::Action::enroll, [this, call] {
        const QString finger = call.arguments().value(0).toString();
        if (!FprintApi::isFingerName(finger)) {
            sendError(
                call, FprintApi::Error::invalidFingername, QStringLiteral("Invalid finger name"));
            return;
        }
        const quint64 operation = beginOperation(call, Action::Delete);
        const QString user = m_user;
        // Keeps apart three ways to fail: the list could not be read, the finger is not in it, or
        // the service would not delete it. The callback tests them in this order, since `enrolled`
        // means nothing when the listing failed.
        struct Deletion
        {
            bool listed = false;
            bool enrolled = false;
            bool deleted = false;
            QString why;
        };
        auto deletion = std::make_shared<Deletion>();
        withReader(
            user,
            [this, user, finger, deletion] {
                QStringList fingers;
                deletion->listed = enrolledFingers(user, &fingers, &deletion->why);
                deletion->enrolled = fingers.contains(finger);
                if (deletion->listed && deletion->enrolled)
                    deletion->deleted = m_goodix.deleteFinger(user, finger, &deletion->why);
                return false;
            },
            [this, call, operation, finger, deletion](
                ExclusiveClaim::Outcome outcome, const QString &refusal) {
                if (current(operation))
                    endStart();
                if (outcome != ExclusiveClaim::Outcome::Claimed)
                    refuseOutcome(call, outcome, refusal);
                else if (!deletion->listed)
                    sendError(call, FprintApi::Error::printsNotDeleted, deletion->why);
                else if (!deletion->enrolled)
                    sendError(call, FprintApi::Error::noEnrolledPrints,
                        QStringLiteral("Fingerprint for finger %1 not found").arg(finger));
                else if (!deletion->deleted)
                    sendError(call, FprintApi::Error::printsNotDeleted, deletion->why);
                else
                    sendReply(call);
            });
    });
}

// Starts a verification once a row of gates is passed: claim and authorization, finger name, who
// is asking, the password rules, and last the lid. Each gate answers the call itself when it stops
// the way.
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
        // Only a caller the finger is offered to learns whether the password
        // is needed first.
        offeredToCaller(call, [this, call, finger] {
            if (!passwordRulesAllow(call))
                return;
            if (m_lid.fingerWithheld()) {
                // Answered as a reader gone the moment the scan starts: no
                // finger is asked for, and pam_fprintd (like the desktops)
                // goes on to the password at once.
                qInfo("verification for \"%s\" not offered: the lid is closed", qPrintable(m_user));
                // Goes through a whole operation without touching the reader. endStart leaves the
                // phase at Done but the action at None, so the action is set again: the client's
                // VerifyStop then finds a verification to stop, and cancelAction sees that there
                // is no scan to end.
                beginOperation(call, Action::Verify);
                sendReply(endStart());
                m_action = Action::Verify;
                emitSignal(m_owner, verifySignal, {QStringLiteral("verify-disconnected"), true});
                return;
            }
            startVerification(call, finger);
        });
    });
}

// Decides from the user's sign-in record and the settings whether a finger may stand in for the
// password now. It refuses whenever it cannot tell: an unknown user and an unreadable record both
// reach the refusal at the end. The settings are read at each verification, so a change counts
// from the next one on.
bool FprintDevice::passwordRulesAllow(const QDBusMessage &call)
{
    const SignInSettings settings = SignInSettings::read();
    for (const std::string &complaint : settings.complaints)
        qWarning("%s", complaint.c_str());
    uint uid = 0;
    SignInRecord::State state;
    std::string why;
    if (!uidOf(m_user, &uid)) {
        why = "the user is not known";
    } else if (m_record.read(uid_t(uid), &state, &why)) {
        const PasswordRules::Decision decision = PasswordRules::decide(
            state, settings.passwordRules, int64_t(std::time(nullptr)), &why);
        if (decision == PasswordRules::Decision::Offered)
            return true;
        qInfo("verification for \"%s\" withheld: %s", qPrintable(m_user), why.c_str());
        sendError(call, FprintApi::Error::permissionDenied,
            QString::fromUtf8(PasswordRules::userText(decision)));
        return false;
    }
    qWarning("verification for \"%s\" withheld: cannot read the sign-in record: %s",
        qPrintable(m_user), why.c_str());
    sendError(call, FprintApi::Error::permissionDenied,
        QStringLiteral("The fingerprint sign-in record cannot be read: use your password"));
    return false;
}

// A match sets the user's row of failures back to zero, a failed match adds one to it;
// passwordRulesAllow reads the same record before the next scan. If the record cannot be written
// this is only logged, and the result still goes to the client.
void FprintDevice::countAttempt(bool recognised)
{
    uint uid = 0;
    std::string why;
    int failed = 0;
    if (!uidOf(m_user, &uid)) {
        why = "the user is not known";
    } else if (recognised ? m_record.resetFailedAttempts(uid_t(uid), &why)
                          : m_record.addFailedAttempt(uid_t(uid), &failed, &why)) {
        if (!recognised)
            qInfo("verification for \"%s\": no match, %d in a row", qPrintable(m_user), failed);
        return;
    }
    qWarning("cannot record the attempt of \"%s\": %s", qPrintable(m_user), why.c_str());
}

// Lists the user's fingers with the reader claimed and keeps the claim only if there is something
// to match: any enrolled finger for "any", otherwise the one asked for. A user with one finger
// enrolled who is asked for a different one gets noEnrolledPrints, and the reader is free again.
void FprintDevice::startVerification(const QDBusMessage &call, const QString &finger)
{
    const quint64 operation = beginOperation(call, Action::Verify);
    const QString user = m_user;
    struct Listed
    {
        bool ok = false;
        bool offered = false;
        QStringList fingers;
        QString why;
    };
    auto listed = std::make_shared<Listed>();
    withReader(
        user,
        [this, user, finger, listed] {
            listed->ok = enrolledFingers(user, &listed->fingers, &listed->why);
            listed->offered = listed->ok && !listed->fingers.isEmpty()
                && (finger == FprintApi::anyFinger || listed->fingers.contains(finger));
            // The reader stays claimed for the scan.
            return listed->offered;
        },
        [this, operation, finger, listed](ExclusiveClaim::Outcome outcome, const QString &refusal) {
            // `offered` is also what the job returned, so it tells exactly whether a claim was
            // kept. No answer is sent here, as cancelAction has already answered the start call.
            if (!current(operation)) {
                // Stopped meanwhile: a claim kept for it goes back.
                if (listed->offered)
                    giveBackReader(Action::None);
                return;
            }
            if (outcome != ExclusiveClaim::Outcome::Claimed) {
                refuseOutcome(endStart(), outcome, refusal);
            } else if (!listed->ok) {
                sendError(endStart(), FprintApi::Error::internal, listed->why);
            } else if (!listed->offered) {
                sendError(endStart(), FprintApi::Error::noEnrolledPrints,
                    QStringLiteral("No enrolled prints"));
            } else {
                // The reader matches any of the user's fingers, whichever was asked for.
                const QString selected
                    = listed->fingers.size() == 1 ? listed->fingers.first() : FprintApi::anyFinger;
                startScan(operation, QString(), selected);
            }
        });
}

// Claims the reader and begins an enrollment of one named finger; unlike a verification it does
// not take "any" or an empty name.
void FprintDevice::enrollStart(const QDBusMessage &call)
{
    claimantAllowed(call, FprintApi::Action::enroll, [this, call] {
        const QString finger = call.arguments().value(0).toString();
        if (!FprintApi::isFingerName(finger)) {
            sendError(
                call, FprintApi::Error::invalidFingername, QStringLiteral("Invalid finger name"));
            return;
        }
        const quint64 operation = beginOperation(call, Action::Enroll);
        withReader(
            m_user, [] { return true; },
            [this, operation, finger](ExclusiveClaim::Outcome outcome, const QString &refusal) {
                if (!current(operation)) {
                    // The job always keeps the claim, so a claim that was won is one that has to
                    // go back.
                    if (outcome == ExclusiveClaim::Outcome::Claimed)
                        giveBackReader(Action::None);
                    return;
                }
                if (outcome != ExclusiveClaim::Outcome::Claimed) {
                    refuseOutcome(endStart(), outcome, refusal);
                    return;
                }
                startScan(operation, finger, QString());
            });
    });
}

// Asks the reader's service to scan, with the reader already claimed. The client's start call is
// answered only when the service has accepted; until then the phase stays Starting, and status
// reports are ignored. `finger` serves enrollments, `selected` verifications.
void FprintDevice::startScan(quint64 operation, const QString &finger, const QString &selected)
{
    const Action action = m_action;
    // Set before the request goes out. From here on cancelAction must stop the scan and return the
    // reader; before this the callback of withReader returns it.
    m_scanRequested = true;
    const QDBusPendingCall pending
        = action == Action::Verify ? m_goodix.verify() : m_goodix.enroll(m_user, finger);
    auto *watcher = new QDBusPendingCallWatcher(pending, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [this, operation, action, selected](QDBusPendingCallWatcher *answer) {
            answer->deleteLater();
            // Stopped, released or left meanwhile: that already answered.
            if (!current(operation) || m_phase != Phase::Starting)
                return;
            if (answer->isError()) {
                sendError(endStart(), FprintApi::Error::internal, answer->error().message());
                // A scan that timed out may start all the same.
                giveBackReader(action);
                return;
            }
            // The client gets its reply first, then the signals. The finger is asked for last,
            // with m_action still set, because setFingerNeeded reads it to decide whether to watch
            // the lid.
            m_phase = Phase::Scanning;
            sendReply(m_startCall);
            m_startCall = QDBusMessage();
            if (action == Action::Verify)
                emitSignal(m_owner, QStringLiteral("VerifyFingerSelected"), {selected});
            setFingerNeeded(true);
        });
}

// Returns the reader in a job, stopping the scan first if `stop` names its kind; None only gives
// back the claim. A scan that cannot be stopped is logged and the claim is given back all the
// same, so that the next sign-in can have the reader.
void FprintDevice::giveBackReader(Action stop)
{
    // Copied because endClaim clears m_user right after this is queued, before the job may have
    // run.
    const QString user = m_user;
    m_goodix.jobs().run(
        this,
        [this, stop, user] {
            QString why;
            if (stop == Action::Verify && !m_goodix.stopVerify(&why))
                qWarning("cannot stop the scan: %s", qPrintable(why));
            if (stop == Action::Enroll && !m_goodix.stopEnroll(&why))
                qWarning("cannot stop the scan: %s", qPrintable(why));
            std::string error;
            if (!m_claim.giveBack(&error))
                qWarning(
                    "cannot give back the claim for \"%s\": %s", qPrintable(user), error.c_str());
        },
        [] {});
}

// Serves VerifyStop and EnrollStop. It also succeeds after a final result, when the scan is over
// but m_action is still set: the client's Stop is what makes the device idle for a next Start.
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

// Ends a verification or enrollment in whatever phase it is. Still claiming: the start call gets
// an error, and the callback of withReader returns the reader. Scan requested or running: the scan
// is stopped and the reader returned here. Done: only the state is cleared, since sendStatus has
// returned the reader.
void FprintDevice::cancelAction(const QString &startError)
{
    if (m_action == Action::None)
        return;
    const Action action = m_action;
    const bool running = m_phase != Phase::Done;
    // A deletion runs to its end and answers its own call.
    if (action == Action::Delete)
        return;
    if (m_phase == Phase::Starting) {
        sendError(m_startCall, FprintApi::Error::internal, startError);
        m_startCall = QDBusMessage();
    }
    // With the service gone there is no scan left to stop, though giveBackReader is still needed
    // for the rest of the claim.
    const bool stop = running && m_scanRequested && !m_serviceLeft;
    m_action = Action::None;
    m_phase = Phase::Done;
    // Makes the number held by callbacks under way out of date, so that they clean up after
    // themselves and do not answer.
    ++m_scan;
    setFingerNeeded(false);
    // A scan that ended gave the reader back already; one still being
    // claimed gives it back once claimed.
    if (running && m_scanRequested)
        giveBackReader(stop ? action : Action::None);
}

// Ends the client's claim, whether released, taken over or left behind. The order matters:
// cancelAction and the announcement still need m_owner to address the client, so both names are
// cleared last.
void FprintDevice::endClaim(const char *why)
{
    cancelAction();
    qInfo("claim for \"%s\" by %s ended: %s", qPrintable(m_user), qPrintable(m_owner), why);
    announceChanged(m_owner, {{QStringLiteral("num-enroll-stages"), -1}});
    m_ownerWatch.setWatchedServices({});
    m_owner.clear();
    m_user.clear();
}

// Sends one status signal of the current action to the claimant. With `done` the scan ends too,
// but m_action is left set, so that the client's Stop still finds it. `stop` is for endings
// decided here, where the reader may still be scanning.
void FprintDevice::sendStatus(const QString &result, bool done, bool stop)
{
    // The result first: a sign-in waits for it, nobody for the property.
    emitSignal(m_owner, m_action == Action::Verify ? verifySignal : enrollSignal, {result, done});
    if (done) {
        m_phase = Phase::Done;
        setFingerNeeded(false);
        // The scan is over: the reader is free for the next sign-in at once.
        giveBackReader(stop ? m_action : Action::None);
    }
}

// Keeps the property and the lid watch in step and announces only real changes. It must run before
// m_owner is cleared, since the announcement goes to the claimant.
void FprintDevice::setFingerNeeded(bool needed)
{
    if (needed == m_fingerNeeded)
        return;
    m_fingerNeeded = needed;
    // A finger awaited for a verification is not awaited behind a closed lid.
    m_lid.watch(needed && m_action == Action::Verify);
    announceChanged(m_owner, {{QStringLiteral("finger-needed"), needed}});
}

void FprintDevice::onOwnerLeft(const QString &name)
{
    // A late notice about an earlier claimant must not end the claim of the present one, so the
    // name is compared.
    if (!m_owner.isEmpty() && name == m_owner)
        endClaim("its claimant left the bus");
}

// Ends what was under way when the reader's service disappears. A start not yet answered gets an
// error, a running scan a final "disconnected" status. A deletion passes through cancelAction
// untouched and reports its own failure.
void FprintDevice::onServiceLost()
{
    if (!operationRunning())
        return;
    qWarning(
        "the reader's service left the bus during an operation for \"%s\"", qPrintable(m_user));
    // Set before cancelAction runs, which would otherwise ask the departed service to stop its
    // scan.
    m_serviceLeft = true;
    // It took its claim with it: only the lock is left to give back.
    m_goodix.jobs().run(
        this, [this] { m_claim.forget(); }, [] {});
    if (m_phase == Phase::Starting) {
        cancelAction(QStringLiteral("The reader's service left"));
        return;
    }
    sendStatus(m_action == Action::Verify ? QStringLiteral("verify-disconnected")
                                          : QStringLiteral("enroll-disconnected"),
        true);
}

void FprintDevice::onLidClosed()
{
    // The signal is queued, so the verification can have ended or been stopped before it arrives.
    if (m_action != Action::Verify || m_phase != Phase::Scanning)
        return;
    qInfo("verification for \"%s\" ended: the lid was closed", qPrintable(m_user));
    sendStatus(QStringLiteral("verify-disconnected"), true, true);
}

// Translates the service's verification codes into the API's results. Reports for another user, or
// outside a running scan, are dropped: the service's signals are not tied to an operation number.
void FprintDevice::onVerifyStatus(const QString &id, int code)
{
    if (m_action != Action::Verify || m_phase != Phase::Scanning || id != m_user)
        return;
    switch (code) {
    case VerifyCode::Match:
        countAttempt(true);
        sendStatus(QStringLiteral("verify-match"), true);
        qInfo("verification for \"%s\": match", qPrintable(m_user));
        return;
    case VerifyCode::NoMatch:
        // Counted before the result is sent: the caller's next VerifyStart
        // must already see it.
        countAttempt(false);
        // Final, like a match: for another try the client has to stop and start again, and so
        // passes the password rules anew with this failure counted.
        sendStatus(QStringLiteral("verify-no-match"), true);
        return;
    case VerifyCode::Retry:
        // The reader's service has already asked for the next touch.
        sendStatus(QStringLiteral("verify-retry-scan"), false);
        return;
    default:
        // An unknown code does not tell whether the scan ended, so the reader is told to stop as
        // well.
        sendStatus(QStringLiteral("verify-unknown-error"), true, true);
        return;
    }
}

void FprintDevice::onEnrollStatus(const QString &id, int code, const QString &text)
{
    if (m_action != Action::Enroll || m_phase != Phase::Scanning || id != m_user)
        return;
    switch (code) {
    case EnrollCode::Progress: {
        // Text that is not a JSON object gives an empty one, and a missing or non-numeric progress
        // reads as 0, which passes no stage.
        const QJsonObject detail = QJsonDocument::fromJson(text.toUtf8()).object();
        // A report passes one stage at most. After 20 % one stage is passed (20 * 5 / 100 = 1); if
        // 60 % comes next, it stands for three, but only the second is announced.
        if (m_stages.progress(detail.value(QStringLiteral("progress")).toInt()))
            sendStatus(QStringLiteral("enroll-stage-passed"), false);
        return;
    }
    case EnrollCode::Retry:
        // The reader's service has already asked for the next touch.
        sendStatus(QStringLiteral("enroll-retry-scan"), false);
        return;
    case EnrollCode::Enrolled: {
        // Sent whatever the number of stages passed so far, because completion comes from the
        // service's own code and not from the percentage.
        sendStatus(QStringLiteral("enroll-completed"), true);
        qInfo("enrolled a finger for \"%s\"", qPrintable(m_user));
        return;
    }
    case EnrollCode::NotEnrolled:
        sendStatus(QStringLiteral("enroll-failed"), true);
        return;
    default:
        sendStatus(QStringLiteral("enroll-unknown-error"), true, true);
        return;
    }
}
