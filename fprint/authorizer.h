#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QDBusPendingCallWatcher;

// Who a caller is and whether it may do what it asks, decided
// asynchronously for each call on its own: the caller's uid from the bus,
// its user name from the password database, and the authorization service's
// answer for the caller's bus name, interaction allowed. Root passes without
// asking; without an authorization service on the bus, nobody else does.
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

    explicit Authorizer(const QDBusConnection &bus, QObject *parent = nullptr);

    // Calls `done` exactly once, later, from the event loop.
    void authorize(const Request &request, Callback done);

private:
    struct Check;
    void onUid(const std::shared_ptr<Check> &check, QDBusPendingCallWatcher *watcher);
    void askNext(const std::shared_ptr<Check> &check);
    void finish(const std::shared_ptr<Check> &check, bool allowed, const QString &errorName,
        const QString &errorText);

    QDBusConnection m_bus;
};
