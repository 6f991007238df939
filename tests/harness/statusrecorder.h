#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>

// Records the service's EnrollStatus and VerifyStatus signals as they arrive
// on the bus, in one list so their relative order shows.
class StatusRecorder : public QObject
{
    Q_OBJECT

public:
    struct Status
    {
        QString signal; // "EnrollStatus" or "VerifyStatus"
        QString id;
        int code = -1;
        QString msg;
    };

    explicit StatusRecorder(QDBusConnection connection);

    QList<Status> statuses() const { return m_statuses; }
    int count() const { return m_statuses.size(); }
    // Runs the event loop until at least `count` signals have arrived.
    bool waitForCount(int count, int timeoutMs = 5000);
    void clear() { m_statuses.clear(); }

private Q_SLOTS:
    void onEnrollStatus(const QString &id, int code, const QString &msg);
    void onVerifyStatus(const QString &id, int code, const QString &msg);

private:
    QList<Status> m_statuses;
};
