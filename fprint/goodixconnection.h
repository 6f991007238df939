#pragma once

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class OrgTarnelAuthenticateFingerprintGoodixInterface;

// The bridge as a root client of the reader's service: its calls, each with
// a bound of its own, and its status signals, taken only from the
// connection that owned the service's name when it was last reached (only
// root may own that name, but anybody may send a signal that looks alike).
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
    bool reach(QString *why);
    // The same without waiting: `done` is called later with the outcome.
    void reachLater(std::function<void(bool reached)> done);
    bool reached() const { return m_service != nullptr; }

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
    // The proxy of the reached service, or null with the reason.
    Proxy *service(QString *why) const;
    // Waits for a call's answer; false with "Method: error" if it failed.
    static bool answered(const char *method, QDBusPendingCall call, QString *why);

    QDBusConnection m_bus;
    std::unique_ptr<Proxy> m_service;
};
