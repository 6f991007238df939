#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>

// The login manager on the test bus: python3-dbusmock's logind template,
// with the sessions a test gives it (on seat0).
class LogindMock
{
public:
    explicit LogindMock(const QString &busAddress);
    ~LogindMock();

    bool start();
    void stop();
    // A session of `uid` on `seat`; `remote` as an ssh session would be.
    bool addSession(const QString &id, uint uid, const QString &user, bool active,
        bool remote = false, const QString &seat = QStringLiteral("seat0"));
    QString errorString() const { return m_error; }

private:
    QString m_busAddress;
    QDBusConnection m_bus;
    QProcess m_process;
    QString m_error;
};
