// `goodix-fp verify`: claims the free device under the claim lock, starts
// identification and follows VerifyStatus until a match or no match, an
// interruption or the time-out, then gives the claim back.
#pragma once

#include "scancommand.h"

class VerifyCommand : public ScanCommand
{
    Q_OBJECT

public:
    VerifyCommand(ServiceClient &client, const Console &console, const QString &id,
        int timeoutSeconds, QObject *parent = nullptr);

    void start() override;

private:
    bool isOwnReport(const StatusEvent &event) const override;
    ServiceError stopScan() override;
    QString operationName() const override;
};
