// `goodix-fp monitor`: prints every status signal of the service until
// interrupted, or until a given number of them.
#pragma once

#include "command.h"

class Console;
class InterruptWatcher;
class ServiceClient;
class StatusEvent;

class MonitorCommand : public Command
{
    Q_OBJECT

public:
    // count 0: no limit.
    MonitorCommand(
        ServiceClient &client, const Console &console, int count, QObject *parent = nullptr);

    void start() override;

private:
    void onStatus(const StatusEvent &event);
    void end(int exitStatus);

    ServiceClient &m_client;
    const Console &m_console;
    const int m_count;
    int m_seen = 0;
    InterruptWatcher *m_interrupts;
    bool m_ended = false;
};
