/*
 * Settles asynchronously whether a bus caller may go ahead. authorize() gets the uid from the bus,
 * then onUid() takes a budget place and fixes the user name, and askNext() and onAnswer()
 * alternate, one question to the authorization service at a time, until the groups are granted or
 * one runs out of actions. A shared Check carries the state between replies and stays in m_checks
 * until finish(), the single exit that gives the place back and calls the callback. admit() uses
 * the same uid lookup and budget but hands its ticket out, to be returned through release().
 */
#include "authorizer.h"

#include "fprintapi.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace {

const QString authorityService = QStringLiteral("org.freedesktop.PolicyKit1");
const QString authorityPath = QStringLiteral("/org/freedesktop/PolicyKit1/Authority");
const QString authorityInterface = QStringLiteral("org.freedesktop.PolicyKit1.Authority");
const QString limitsExceeded = QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded");
// The authorization service may show a dialog and wait for a password.
constexpr int authorityTimeoutMs = 120 * 1000;
// A flag of CheckAuthorization: without it the service would not prompt for a password but answer
// at once that the caller is not authorized.
constexpr uint allowUserInteraction = 1;

// Whether a name may stand for a user here: it becomes the reader
// service's id, a folder name.
bool isUserName(const QString &name)
{
    // The dot test also refuses "." and "..", and the slash test keeps the name a single path
    // component: "user1" passes, "../user1" and "a/b" do not.
    return !name.isEmpty() && name.size() <= 255 && !name.startsWith(QLatin1Char('.'))
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar::Null);
}

// Empty when the uid has no entry or the lookup fails; onUid() makes that an error only if the
// caller named no user.
QString userNameOf(uint uid)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() returns -1 when it knows no limit, hence the fallback size. The strings of `entry`
    // point into this buffer, so the name must be copied out before it goes.
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    struct passwd entry;
    struct passwd *found = nullptr;
    // A missing entry is no error to getpwuid_r(): it returns 0 and leaves `found` null, so both
    // must be tested.
    if (getpwuid_r(uid_t(uid), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return QString();
    return QString::fromLocal8Bit(found->pw_name);
}

} // namespace

// Owned jointly by m_checks and the callbacks of pending replies, so a reply that comes after
// finish() still finds `finished` to read.
struct Authorizer::Check
{
    Request request;
    Callback done;
    Decision decision;
    // Stays 0 until onUid() is given a place; releasing 0 does nothing, so finish() needs no
    // special case for earlier failures.
    CallBudget::Ticket ticket = 0;
    // Groups of actions: one action of each group must be granted.
    std::vector<QStringList> groups;
    // The question being asked is groups[group][action]; `action` starts at 0 again with each new
    // group.
    size_t group = 0;
    int action = 0;
    // Set while the authorization service is asked under this id.
    QString cancellationId;
    bool finished = false;
};

Authorizer::Authorizer(const QDBusConnection &bus, CallBudget &budget, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_budget(budget)
    , m_callers(QString(), bus, QDBusServiceWatcher::WatchForUnregistration)
{
    connect(&m_callers, &QDBusServiceWatcher::serviceUnregistered, this, &Authorizer::onCallerLeft);
}

void Authorizer::lookUpUid(
    const QString &caller, std::function<void(bool, uint, const QString &)> then)
{
    // Watched before asking: a caller gone by the time the bus answers is
    // told by the bus's error, one that leaves after it by the watch.
    watch(caller);
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("GetConnectionUnixUser"));
    call << caller;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(
        watcher, &QDBusPendingCallWatcher::finished, this, [then](QDBusPendingCallWatcher *answer) {
            answer->deleteLater();
            const QDBusPendingReply<uint> reply = *answer;
            // A failed lookup passes uid 0, which is also root's, so `then` must test its first
            // argument before it trusts the uid.
            then(!reply.isError(), reply.isError() ? 0 : reply.value(), reply.error().message());
        });
}

void Authorizer::authorize(const Request &request, Callback done)
{
    auto check = std::make_shared<Check>();
    check->request = request;
    check->done = std::move(done);
    // Entered before the uid is asked for, so that onCallerLeft() finds the check even while the
    // bus has not answered.
    m_checks.insert(request.caller, check);
    lookUpUid(request.caller, [this, check](bool found, uint uid, const QString &why) {
        if (check->finished)
            return;
        if (!found) {
            finish(check, false, FprintApi::Error::internal,
                QStringLiteral("cannot tell who is calling: ") + why);
            return;
        }
        onUid(check, uid);
    });
}

void Authorizer::admit(const QString &caller, AdmissionCallback done)
{
    lookUpUid(caller, [this, caller, done](bool found, uint uid, const QString &why) {
        Admission admission;
        if (!found) {
            admission.errorName = FprintApi::Error::internal;
            admission.errorText = QStringLiteral("cannot tell who is calling: ") + why;
        } else {
            admission.ticket = m_budget.admit(uid, caller);
            if (!admission.ticket) {
                admission.errorName = limitsExceeded;
                admission.errorText = QStringLiteral("Too many calls are waiting");
            }
        }
        // With a ticket granted the budget holds the caller and the watch stays, which is how a
        // caller's leaving frees the place; after a refusal the watch goes unless something else
        // needs it.
        unwatchIfIdle(caller);
        done(admission);
    });
}

void Authorizer::release(CallBudget::Ticket ticket)
{
    // Read before the release, which erases the record. A ticket already given back yields an
    // empty name and nothing further happens.
    const QString caller = m_budget.callerOf(ticket);
    m_budget.release(ticket);
    if (!caller.isEmpty())
        unwatchIfIdle(caller);
}

void Authorizer::onUid(const std::shared_ptr<Check> &check, uint uid)
{
    Decision &decision = check->decision;
    decision.uid = uid;
    // The place is taken before the first question to the authorization service, so a caller over
    // its share never gets one asked.
    check->ticket = m_budget.admit(uid, check->request.caller);
    if (!check->ticket) {
        finish(check, false, limitsExceeded, QStringLiteral("Too many calls are waiting"));
        return;
    }
    const QString own = userNameOf(decision.uid);
    const QString &requested = check->request.requestedUser;
    decision.user = requested.isEmpty() ? own : requested;
    if (requested.isEmpty() && own.isEmpty()) {
        finish(check, false, FprintApi::Error::internal,
            QStringLiteral("the calling uid %1 has no user name").arg(decision.uid));
        return;
    }
    // Tested ahead of the root shortcut, so root cannot name an unusable user either.
    if (!isUserName(decision.user)) {
        finish(check, false, FprintApi::Error::internal, QStringLiteral("not a user name"));
        return;
    }
    if (decision.uid == 0) {
        finish(check, true, QString(), QString());
        return;
    }
    check->groups.push_back(check->request.anyOf);
    // If user1 asks for user2, there are two groups and both need a grant: one of anyOf, then
    // setUsername. A caller whose own name is unknown also lands here, as any requested name
    // differs from the empty one.
    if (!requested.isEmpty() && requested != own)
        check->groups.push_back(QStringList {FprintApi::Action::setUsername});
    askNext(check);
}

void Authorizer::askNext(const std::shared_ptr<Check> &check)
{
    // Must come before groups[group] is read, since `group` is one past the end once the last
    // group is granted.
    if (check->group == check->groups.size()) {
        finish(check, true, QString(), QString());
        return;
    }
    const QStringList &actions = check->groups[check->group];
    // Every action of this group was refused, or the group is empty: an empty anyOf denies
    // everybody but root.
    if (check->action >= actions.size()) {
        finish(check, false, FprintApi::Error::permissionDenied,
            QStringLiteral("Not Authorized: ") + actions.join(QStringLiteral(" or ")));
        return;
    }
    const QString action = actions.at(check->action);

    QDBusArgument subject;
    subject.beginStructure();
    subject << QStringLiteral("system-bus-name")
            << QVariantMap {{QStringLiteral("name"), check->request.caller}};
    subject.endStructure();
    // The map is empty, but its key and value types must be declared for the argument to have the
    // signature a{ss}.
    QDBusArgument details;
    details.beginMap(QMetaType::QString, QMetaType::QString);
    details.endMap();
    // A new id for each question, so a cancellation can only hit the one still open.
    check->cancellationId = QStringLiteral("goodix-fprint-bridge-%1").arg(++m_lastCheck);
    QDBusMessage call = QDBusMessage::createMethodCall(
        authorityService, authorityPath, authorityInterface, QStringLiteral("CheckAuthorization"));
    call << QVariant::fromValue(subject) << action << QVariant::fromValue(details)
         << allowUserInteraction << check->cancellationId;
    // The bus starts the authorization service on the first check after
    // boot (Debian's polkitd is started on demand).
    call.setAutoStartService(true);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, authorityTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [this, check, action](QDBusPendingCallWatcher *w) { onAnswer(check, action, w); });
}

void Authorizer::onAnswer(
    const std::shared_ptr<Check> &check, const QString &action, QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    // Cancelled when its caller left: answered already.
    if (check->finished)
        return;
    // The question is answered, so onCallerLeft() has nothing to cancel until askNext() sets a new
    // id.
    check->cancellationId.clear();
    const QDBusMessage reply = watcher->reply();
    // A time-out or a missing service arrives here as an error message and denies the call
    // outright; the group's other actions are not tried.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qWarning("authorization of %s for %s failed: %s", qPrintable(action),
            qPrintable(check->request.caller), qPrintable(reply.errorMessage()));
        finish(check, false, FprintApi::Error::permissionDenied,
            QStringLiteral("Not Authorized: ") + action
                + QStringLiteral(" (no answer from the authorization service)"));
        return;
    }
    bool authorized = false;
    const QDBusArgument result = reply.arguments().value(0).value<QDBusArgument>();
    // Only the first boolean, the grant itself, is read. A reply of any other shape leaves
    // `authorized` false and counts as a refusal.
    if (reply.signature() == QLatin1String("(bba{ss})")) {
        result.beginStructure();
        result >> authorized;
        result.endStructure();
    }
    if (authorized) {
        // With anyOf {A, B}, a refusal of A moves to action 1; a grant of B then moves to group 1,
        // action 0.
        ++check->group;
        check->action = 0;
    } else {
        ++check->action;
    }
    askNext(check);
}

void Authorizer::finish(const std::shared_ptr<Check> &check, bool allowed, const QString &errorName,
    const QString &errorText)
{
    // The flag, the list and the budget are settled before the callback runs, so a callback that
    // starts another call for this caller finds the place free again.
    check->finished = true;
    const QString caller = check->request.caller;
    m_checks.remove(caller, check);
    m_budget.release(check->ticket);
    unwatchIfIdle(caller);
    check->decision.allowed = allowed;
    check->decision.errorName = errorName;
    check->decision.errorText = errorText;
    check->done(check->decision);
}

void Authorizer::onCallerLeft(const QString &caller)
{
    // Also frees places from admit(), which have no Check. The release in finish() then meets a
    // ticket already returned and changes nothing.
    m_budget.releaseCaller(caller);
    // A copy, because finish() removes each check from m_checks during the loop.
    const QList<std::shared_ptr<Check>> checks = m_checks.values(caller);
    for (const std::shared_ptr<Check> &check : checks) {
        if (!check->cancellationId.isEmpty()) {
            QDBusMessage cancel = QDBusMessage::createMethodCall(authorityService, authorityPath,
                authorityInterface, QStringLiteral("CancelCheckAuthorization"));
            cancel << check->cancellationId;
            // Nothing to wait for: the check's own call ends with it.
            cancel.setAutoStartService(false);
            m_bus.send(cancel);
        }
        finish(check, false, FprintApi::Error::permissionDenied,
            QStringLiteral("The caller left the bus"));
    }
    // finish() does this for callers with checks; one that held only admit() places is unwatched
    // here.
    unwatchIfIdle(caller);
}

void Authorizer::watch(const QString &caller)
{
    if (!m_callers.watchedServices().contains(caller))
        m_callers.addWatchedService(caller);
}

void Authorizer::unwatchIfIdle(const QString &caller)
{
    if (!m_checks.contains(caller) && !m_budget.holds(caller))
        m_callers.removeWatchedService(caller);
}
