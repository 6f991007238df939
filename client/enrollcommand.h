// `goodix-fp enroll`: claims the device (or uses the claim the id holds),
// enrolls a finger and follows EnrollStatus until the enrollment ends, is
// interrupted or times out. A claim it made itself it releases again.
#pragma once

#include "command.h"
#include "progressprinter.h"

#include <QString>
#include <QTimer>

class Console;
class InterruptWatcher;
class ServiceClient;
class ServiceError;
class StatusEvent;

class EnrollCommand : public Command
{
    Q_OBJECT

public:
    EnrollCommand(ServiceClient &client, const Console &console, const QString &id,
        const QString &finger, int timeoutSeconds, QObject *parent = nullptr);

    void start() override;

private:
    void onStatus(const StatusEvent &event);
    void onInterrupted();
    void onTimeout();
    void onServiceLost();
    // Stops the enrollment at the service, then ends.
    void stop(int exitStatus, const QString &event, const QString &text);
    void fail(const ServiceError &error);
    void end(int exitStatus);

    ServiceClient &m_client;
    const Console &m_console;
    const QString m_id;
    const QString m_finger;
    const int m_timeoutSeconds;
    ProgressPrinter m_printer;
    InterruptWatcher *m_interrupts;
    QTimer m_timer;
    bool m_madeClaim = false;
    bool m_ended = false;
};
