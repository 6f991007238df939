/*
 * Decides each call in steps linked by bus replies: the caller's uid, then its user name, then one
 * authorization question at a time. authorize() puts the state of the call in a shared Check that
 * the reply handlers pass on. onUid() fills in the uid and user and builds the groups of actions;
 * askNext() works through them and is called again after each answer. Every outcome goes through
 * finish(), which hands the decision to the callback. Calls under way share no state, so their
 * replies may interleave in any order.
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

#include <memory>
#include <vector>

namespace {

const QString authorityService = QStringLiteral("org.freedesktop.PolicyKit1");
const QString authorityPath = QStringLiteral("/org/freedesktop/PolicyKit1/Authority");
const QString authorityInterface = QStringLiteral("org.freedesktop.PolicyKit1.Authority");
// The authorization service may show a dialog and wait for a password.
constexpr int authorityTimeoutMs = 120 * 1000;
// Unsigned, so that it goes out as "u", the type CheckAuthorization expects for its flags.
constexpr uint allowUserInteraction = 1;

// Whether a name may stand for a user here: it becomes the reader
// service's id, a folder name.
bool isUserName(const QString &name)
{
    // Refusing a leading dot rules out "." and ".." as well as hidden folders, and refusing the
    // slash keeps the name a single path component.
    return !name.isEmpty() && name.size() <= 255 && !name.startsWith(QLatin1Char('.'))
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar::Null);
}

// Gives an empty string both when the lookup fails and when the uid has no entry; onUid() treats
// the two alike.
QString userNameOf(uint uid)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() returns -1 when the system states no limit, hence the fallback size.
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    struct passwd entry;
    struct passwd *found = nullptr;
    if (getpwuid_r(uid_t(uid), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return QString();
    // pw_name points into the buffer, so the name must be converted to a QString before the buffer
    // goes away.
    return QString::fromLocal8Bit(found->pw_name);
}

} // namespace

// The state of one authorize() call. The lambdas waiting for replies hold it by shared pointer, so
// it lives until the last of them is gone.
struct Authorizer::Check
{
    Request request;
    Callback done;
    Decision decision;
    // Groups of actions: one action of each group must be granted.
    std::vector<QStringList> groups;
    // Index of the group being asked about; reaching groups.size() means that each group has been
    // granted.
    size_t group = 0;
    // Index within the current group; it goes back to 0 when the next group begins.
    int action = 0;
};

Authorizer::Authorizer(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{ }

void Authorizer::authorize(const Request &request, Callback done)
{
    auto check = std::make_shared<Check>();
    check->request = request;
    check->done = std::move(done);
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("GetConnectionUnixUser"));
    call << request.caller;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    // With this object as context, the handler is not run once the Authorizer has been destroyed.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [this, check](QDBusPendingCallWatcher *w) { onUid(check, w); });
}

void Authorizer::onUid(const std::shared_ptr<Check> &check, QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    const QDBusPendingReply<uint> reply = *watcher;
    if (reply.isError()) {
        finish(check, false, FprintApi::Error::internal,
            QStringLiteral("cannot tell who is calling: ") + reply.error().message());
        return;
    }
    Decision &decision = check->decision;
    decision.uid = reply.value();
    const QString own = userNameOf(decision.uid);
    const QString &requested = check->request.requestedUser;
    // The caller's own name is only needed when none was requested: a uid without a password entry
    // may still name a user explicitly.
    decision.user = requested.isEmpty() ? own : requested;
    if (requested.isEmpty() && own.isEmpty()) {
        finish(check, false, FprintApi::Error::internal,
            QStringLiteral("the calling uid %1 has no user name").arg(decision.uid));
        return;
    }
    // This comes before the root shortcut, so root cannot pass an unusable name either.
    if (!isUserName(decision.user)) {
        finish(check, false, FprintApi::Error::internal, QStringLiteral("not a user name"));
        return;
    }
    if (decision.uid == 0) {
        finish(check, true, QString(), QString());
        return;
    }
    check->groups.push_back(check->request.anyOf);
    // If user1 names user2 and anyOf holds verify and enroll, the groups are {verify, enroll} and
    // {setUsername}: one of the first two is needed, and the third too. An empty own name differs
    // from any requested one, so it also adds this group.
    if (!requested.isEmpty() && requested != own)
        check->groups.push_back(QStringList {FprintApi::Action::setUsername});
    askNext(check);
}

void Authorizer::askNext(const std::shared_ptr<Check> &check)
{
    if (check->group == check->groups.size()) {
        finish(check, true, QString(), QString());
        return;
    }
    const QStringList &actions = check->groups[check->group];
    // No action of this group was granted. A group without actions ends here at once, so an empty
    // anyOf refuses instead of allowing.
    if (check->action >= actions.size()) {
        finish(check, false, FprintApi::Error::permissionDenied,
            QStringLiteral("Not Authorized: ") + actions.join(QStringLiteral(" or ")));
        return;
    }
    const QString action = actions.at(check->action);

    // The subject is a structure of a kind and its details, "(sa{sv})". It names the bus
    // connection, not a process id, which could be reused by another process.
    QDBusArgument subject;
    subject.beginStructure();
    subject << QStringLiteral("system-bus-name")
            << QVariantMap {{QStringLiteral("name"), check->request.caller}};
    subject.endStructure();
    // The empty map is built by hand so that it still carries its type, "a{ss}", on the wire.
    QDBusArgument details;
    details.beginMap(QMetaType::QString, QMetaType::QString);
    details.endMap();
    QDBusMessage call = QDBusMessage::createMethodCall(
        authorityService, authorityPath, authorityInterface, QStringLiteral("CheckAuthorization"));
    call << QVariant::fromValue(subject) << action << QVariant::fromValue(details)
         << allowUserInteraction << QString();
    // Only a running authorization service answers; it is never started
    // for the bridge, since a machine without one refuses everybody.
    call.setAutoStartService(false);
    // The time-out is given explicitly because the default of the bus library, about 25 seconds,
    // could run out while the user is still typing a password.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, authorityTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [this, check, action](QDBusPendingCallWatcher *w) {
            w->deleteLater();
            const QDBusMessage reply = w->reply();
            // An error or a time-out refuses the whole call; the remaining actions of the group
            // are not tried.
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
            // The result is read only if it has the expected shape; with any other signature,
            // authorized stays false and counts as a refusal.
            if (reply.signature() == QLatin1String("(bba{ss})")) {
                result.beginStructure();
                result >> authorized;
                result.endStructure();
            }
            if (authorized) {
                // One grant settles the group, so its remaining actions are skipped. With {verify,
                // enroll}, a yes to verify means enroll is never asked.
                ++check->group;
                check->action = 0;
            } else {
                ++check->action;
            }
            askNext(check);
        });
}

// Sets the outcome and calls the callback synchronously. Callers must return right after it, or
// the callback could run twice.
void Authorizer::finish(const std::shared_ptr<Check> &check, bool allowed, const QString &errorName,
    const QString &errorText)
{
    check->decision.allowed = allowed;
    check->decision.errorName = errorName;
    check->decision.errorText = errorText;
    check->done(check->decision);
}
