// The fingerprint service as goodix-fp sees it: its methods and properties
// through the generated proxy, each call's failure translated to a
// ServiceError, and its status signals as StatusEvents.
#pragma once

#include "goodixinterface.h"
#include "serviceerror.h"
#include "statusevent.h"

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

class QDBusServiceWatcher;

class ServiceClient : public QObject
{
    Q_OBJECT

public:
    static const QString serviceName;
    static const QString objectPath;

    explicit ServiceClient(const QDBusConnection &connection, QObject *parent = nullptr);

    // An error when the bus itself cannot be used.
    ServiceError connectionError() const;

    // All properties in one call, which also tells whether the service runs;
    // a timeout in milliseconds, or -1 for the bus's default.
    ServiceError readProperties(QVariantMap *properties, int timeoutMs = -1);
    // Whether the service owns its name on the bus now (the bus answers,
    // not the service); false also when the bus cannot say.
    bool isRunning() const;
    ServiceError claim(const QString &id);
    ServiceError release(const QString &id);
    ServiceError enroll(const QString &id, const QString &finger);
    ServiceError stopEnroll();
    ServiceError verify();
    ServiceError stopVerify();
    ServiceError listFingers(const QString &id, QStringList *fingers);
    ServiceError renameFinger(const QString &id, const QString &finger, const QString &newName);
    ServiceError deleteFinger(const QString &id, const QString &finger);
    ServiceError deleteAllFingers(const QString &id);

    // Subscribes to the status signals and to the service's disappearance.
    // Call it before starting what the signals report on.
    void watchStatus();

Q_SIGNALS:
    void status(const StatusEvent &event);
    void serviceLost();

private:
    QDBusConnection m_connection;
    OrgTarnelAuthenticateFingerprintGoodixInterface m_proxy;
    QDBusServiceWatcher *m_watcher = nullptr;
};
