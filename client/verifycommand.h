// `goodix-fp verify`: starts identification and follows VerifyStatus until a
// match or no match, an interruption or the time-out.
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

class VerifyCommand : public Command
{
    Q_OBJECT

public:
    VerifyCommand(ServiceClient &client, const Console &console, const QString &id,
        int timeoutSeconds, QObject *parent = nullptr);

    void start() override;

private:
    void onStatus(const StatusEvent &event);
    void onInterrupted();
    void onTimeout();
    void onServiceLost();
    // Stops the identification at the service, then ends.
    void stop(int exitStatus, const QString &event, const QString &text);
    void fail(const ServiceError &error);
    void end(int exitStatus);

    ServiceClient &m_client;
    const Console &m_console;
    const QString m_id;
    const int m_timeoutSeconds;
    ProgressPrinter m_printer;
    InterruptWatcher *m_interrupts;
    QTimer m_timer;
    bool m_ended = false;
};
