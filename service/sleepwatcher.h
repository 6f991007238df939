// Follows the machine's sleep through logind: holds a delay inhibitor for
// sleep, so that the reader can be put to rest before the machine sleeps,
// and says when it goes to sleep and when it has woken.
#pragma once

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>

class SleepWatcher : public QObject
{
    Q_OBJECT

public:
    explicit SleepWatcher(const QDBusConnection &bus, QObject *parent = nullptr);
    ~SleepWatcher() override;

    bool holdsInhibitor() const { return m_inhibitor >= 0; }

Q_SIGNALS:
    // The machine is about to sleep: the inhibitor is given back as soon as
    // every receiver has returned.
    void goingToSleep();
    // The machine has woken.
    void woken();

private Q_SLOTS:
    void prepareForSleep(bool start);

private:
    void takeInhibitor();
    void releaseInhibitor();

    QDBusConnection m_bus;
    QDBusServiceWatcher m_logind;
    int m_inhibitor = -1;
    bool m_requesting = false;
    bool m_asleep = false;
};
