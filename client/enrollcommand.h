// `goodix-fp enroll`: claims the free device under the claim lock, enrolls a
// finger and follows EnrollStatus until the enrollment ends, is interrupted
// or times out, then gives the claim back. When the new finger makes a second
// id with fingers, says that matches are refused if the library names nobody.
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
    void scanEnded(const StatusEvent &event) override;

    const QString m_finger;
    bool m_hadFingers = false;
};
