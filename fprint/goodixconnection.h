#pragma once

#include "jobqueue.h"
#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QDeadlineTimer>

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

class OrgTarnelAuthenticateFingerprintGoodixInterface;

// The bridge as a root client of the reader's service: its calls, each with
// a bound of its own, and its status signals, taken only from the
// connection that owned the service's name when it was last reached (only
// root may own that name, but anybody may send a signal that looks alike).
//
// The bridge's own loop never waits for the service: the calls that wait
// for an answer (and the claim procedure built on them) run as jobs on a
// thread of their own, one after another in the order given, so a slow or
// stopped service delays only the operations that need it.
class GoodixConnection : public QObject
{
    Q_OBJECT

public:
    static const QString serviceName;
    static const QString objectPath;
    static constexpr int callTimeoutMs = 5000;

    explicit GoodixConnection(const QDBusConnection &bus, QObject *parent = nullptr);
    ~GoodixConnection() override;

    // Starts the service if needed (bus activation) and records the
    // connection that owns its name; the calls below go to that connection.
    // `done` is called later, on the loop, with the outcome.
    void reach(std::function<void(bool reached, const QString &why)> done);
    void reachLater(std::function<void(bool reached)> done);
    bool reached() const;

    // How long a job that asks something of the service may wait for the
    // jobs before it: a service that stopped answering makes each of them
    // wait for its calls' bound, and a caller is answered within this.
    static constexpr int queueBoundMs = 2 * callTimeoutMs;

    // The jobs that call the service (JobQueue::run).
    JobQueue &jobs() { return m_jobs; }

    // The calls that wait for their answer: only for jobs.
    bool deviceClaimed(bool *claimed, QString *why);
    bool claim(const QString &id, bool claimed, QString *why);
    bool listFingers(const QString &id, QStringList *fingers, QString *why);
    bool deleteFinger(const QString &id, const QString &finger, QString *why);
    bool deleteAllFingers(const QString &id, QString *why);
    bool stopVerify(QString *why);
    bool stopEnroll(QString *why);
    // Started without waiting: only the reports after the answer belong to
    // the scan it starts.
    QDBusPendingCall verify();
    QDBusPendingCall enroll(const QString &id, const QString &finger);

Q_SIGNALS:
    void verifyStatus(const QString &id, int code, const QString &message);
    void enrollStatus(const QString &id, int code, const QString &message);
    // The connection that owned the name left the bus (with it went its
    // claim and its scan).
    void serviceLost();

private Q_SLOTS:
    void onOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

private:
    using Proxy = OrgTarnelAuthenticateFingerprintGoodixInterface;

    // Addresses the service at the connection that owns its name, whose
    // signals alone are relayed.
    void attach(const QString &owner);
    // The unique name of the reached service, or empty with the reason.
    QString owner(QString *why) const;
    // A call to the reached service, waited for; false with "Method:
    // error" if it failed.
    bool callService(const char *method, const QVariantList &arguments, QString *why,
        QDBusMessage *reply = nullptr);

    QDBusConnection m_bus;
    std::unique_ptr<Proxy> m_service;
    // The reached service's unique name, also read by the jobs.
    mutable std::mutex m_ownerLock;
    QString m_owner;

    JobQueue m_jobs;
};
