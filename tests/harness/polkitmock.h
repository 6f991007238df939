#pragma once

#include <QDBusConnection>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

// The authorization service on the test bus: python3-dbusmock with the
// template polkitd-by-uid.py, granting actions per caller uid.
class PolkitMock
{
public:
    // One check as the mock recorded it; checks() fills the fields in this order.
    struct Check
    {
        QString subjectKind;
        QString busName;
        qint64 uid = -1;
        QString action;
        uint flags = 0;
    };

    explicit PolkitMock(const QString &busAddress);
    ~PolkitMock();

    bool start();
    // An activation file in `dir` that has the bus start the mock itself,
    // granting `actions` to `uid` from its start.
    bool writeActivationFile(const QString &dir, uint uid, const QStringList &actions) const;
    void stop();
    bool isRunning() const { return m_process.state() == QProcess::Running; }

    bool setAllowed(uint uid, const QStringList &actions);
    bool setHang(uint uid, bool hang);
    QList<Check> checks();
    int heldChecks();
    // Held checks their callers cancelled.
    int cancelledChecks();
    QString errorString() const { return m_error; }

private:
    QDBusMessage mockCall(const QString &method, const QVariantList &arguments);

    QString m_busAddress;
    QDBusConnection m_bus;
    QProcess m_process;
    // The last failure; a later success does not clear it.
    QString m_error;
};
