#pragma once

#include "callbudget.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QDBusPendingCallWatcher;

// Who a caller is and whether it may do what it asks, decided
// asynchronously for each call on its own: the caller's uid from the bus, a
// place in that user's share of the call budget, its user name from the
// password database, and the authorization service's answer for the
// caller's bus name, interaction allowed (the bus starts the service if it
// is not running). Root passes without asking; without an authorization
// service on the bus, nobody else does. A caller that leaves the bus has
// its checks cancelled at the authorization service and its places given
// back at once.
class Authorizer : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QString caller; // unique bus name
        // "" for the caller's own user.
        QString requestedUser;
        // Any one of these suffices; naming another user than the caller's
        // own needs the username action on top.
        QStringList anyOf;
    };

    struct Decision
    {
        bool allowed = false;
        // The error reply when not allowed.
        QString errorName;
        QString errorText;
        uint uid = 0;
        // The user the call acts for: the named one, or the caller's own.
        QString user;
    };
    using Callback = std::function<void(const Decision &)>;

    struct Admission
    {
        // 0 when refused; then the error reply.
        CallBudget::Ticket ticket = 0;
        QString errorName;
        QString errorText;
    };
    using AdmissionCallback = std::function<void(const Admission &)>;

    Authorizer(const QDBusConnection &bus, CallBudget &budget, QObject *parent = nullptr);

    // Calls `done` exactly once, later, from the event loop; the call holds
    // a place in the budget until then.
    void authorize(const Request &request, Callback done);
    // For a call that needs no action but waits for another service: calls
    // `done` once, later, with the call's place in the budget, held until
    // release() or until the caller leaves the bus.
    void admit(const QString &caller, AdmissionCallback done);
    void release(CallBudget::Ticket ticket);

private:
    struct Check;
    void lookUpUid(const QString &caller, std::function<void(bool, uint, const QString &)> then);
    void onUid(const std::shared_ptr<Check> &check, uint uid);
    void askNext(const std::shared_ptr<Check> &check);
    void onAnswer(const std::shared_ptr<Check> &check, const QString &action,
        QDBusPendingCallWatcher *watcher);
    void finish(const std::shared_ptr<Check> &check, bool allowed, const QString &errorName,
        const QString &errorText);
    void onCallerLeft(const QString &caller);
    // Watches a caller while it has checks or places.
    void watch(const QString &caller);
    void unwatchIfIdle(const QString &caller);

    QDBusConnection m_bus;
    CallBudget &m_budget;
    QDBusServiceWatcher m_callers;
    // The checks not finished yet, by caller.
    QMultiHash<QString, std::shared_ptr<Check>> m_checks;
    quint64 m_lastCheck = 0;
};
