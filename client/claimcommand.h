// `goodix-fp claim ID` and `goodix-fp release ID`.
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
