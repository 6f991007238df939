// `goodix-fp enroll`: claims the device (or uses the claim the id holds),
// enrolls a finger and follows EnrollStatus until the enrollment ends, is
// interrupted or times out. A claim it made itself it releases again.
#pragma once

#include "scancommand.h"

#include <QString>

class EnrollCommand : public ScanCommand
{
    Q_OBJECT

public:
    EnrollCommand(ServiceClient &client, const Console &console, const QString &id,
        const QString &finger, int timeoutSeconds, QObject *parent = nullptr);

    void start() override;

private:
    bool isOwnReport(const StatusEvent &event) const override;
    ServiceError stopScan() override;
    QString operationName() const override;
    void ending(bool serviceLost) override;

    const QString m_finger;
    bool m_madeClaim = false;
};
