// `goodix-fp status`: the service's properties, who holds the claim (the
// claim lock's record names this project's clients) and whether the sensor
// library names the account of a match.
#pragma once

#include "command.h"

class Console;
class ServiceClient;

class StatusCommand : public Command
{
    Q_OBJECT

public:
    StatusCommand(ServiceClient &client, const Console &console, QObject *parent = nullptr);

    void start() override;

private:
    // Both are held by reference and not owned, so the client and the console must outlive the
    // command.
    ServiceClient &m_client;
    const Console &m_console;
};
