#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QProcess>
#include <QString>
#include <QVariantList>

// The login manager on the test bus: python3-dbusmock's logind template,
// with the sessions a test gives it, the lid's property added (the
// template has none), its sleep signal sent on demand and its inhibitors
// listed.
class LogindMock
{
public:
    struct Inhibitor
    {
        QString what;
        QString who;
        QString why;
        QString mode;
    };

    explicit LogindMock(const QString &busAddress);
    ~LogindMock();

    bool start(bool lidClosed = false);
    void stop();

    // A session of `uid` on `seat`; `remote` as an ssh session would be.
    bool addSession(const QString &id, uint uid, const QString &user, bool active,
        bool remote = false, const QString &seat = QStringLiteral("seat0"));
    // PrepareForSleep(true) before the machine sleeps, (false) after it woke.
    bool prepareForSleep(bool start);
    // Changes LidClosed and announces it with PropertiesChanged.
    bool setLidClosed(bool closed);
    QList<Inhibitor> inhibitors();
    // Waits until `count` inhibitors are held.
    bool waitForInhibitors(int count, int timeoutMs = 5000);
    QString errorString() const { return m_error; }

private:
    QDBusMessage call(
        const QString &interface, const QString &method, const QVariantList &arguments);

    QString m_busAddress;
    QDBusConnection m_bus;
    QProcess m_process;
    QString m_error;
};
