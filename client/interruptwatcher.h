// Turns SIGINT, SIGTERM and SIGHUP into a Qt signal. The handler only writes the
// signal number to a pipe (async-signal-safe); a QSocketNotifier on the other
// end emits interrupted() from the event loop, where Qt calls are safe.
#pragma once

#include <QObject>

class QSocketNotifier;

class InterruptWatcher : public QObject
{
    Q_OBJECT

public:
    explicit InterruptWatcher(QObject *parent = nullptr);
    // Puts the default actions back.
    ~InterruptWatcher() override;

Q_SIGNALS:
    void interrupted(int signalNumber);

private:
    void readSignals();

    int m_pipe[2] = {-1, -1};
    QSocketNotifier *m_notifier = nullptr;
};
