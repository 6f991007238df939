// `goodix-fp claim` and `goodix-fp release`, for the id given with --id.
#pragma once

#include "command.h"

#include <QString>

class Console;
class ServiceClient;

class ClaimCommand : public Command
{
    Q_OBJECT

public:
    ClaimCommand(ServiceClient &client, const Console &console, const QString &id, bool claim,
        QObject *parent = nullptr);

    void start() override;

private:
    ServiceClient &m_client;
    const Console &m_console;
    QString m_id;
    bool m_claim;
};
