// What `goodix-fp enroll` and `goodix-fp verify` share: the service runs a
// scan and the command follows its status reports until the result, an
// interruption, the time-out or the loss of the service ends it. Interrupted
// or timed out, it stops the scan at the service before it ends.
#pragma once

#include "command.h"
#include "exclusiveclaim.h"
#include "progressprinter.h"
#include "serviceclaimchannel.h"

#include <QJsonObject>
#include <QString>
#include <QTimer>

class Console;
class InterruptWatcher;
class ServiceClient;
class ServiceError;
class StatusEvent;

class ScanCommand : public Command
{
    Q_OBJECT

protected:
    ScanCommand(ServiceClient &client, const Console &console, const QString &id,
        int timeoutSeconds, QObject *parent);

    // Claims the device for the id, alone: under the claim lock that every
    // client of the reader takes, on a free device. False (and the command
    // has ended) if another client holds it. The claim is given back as the
    // command ends.
    bool takeClaim();
    // Subscribes to the status reports and to the loss of the service. Called
    // before the scan is requested, so no report can be missed.
    void watchScan();
    // The scan is under way: announces it and starts the time-out.
    void scanStarted(const QString &text, const QJsonObject &event);
    void fail(const ServiceError &error);

    ServiceClient &client() const { return m_client; }
    const Console &console() const { return m_console; }
    const QString &id() const { return m_id; }

private:
    // Whether a status report is about this command's scan.
    virtual bool isOwnReport(const StatusEvent &event) const = 0;
    // Asks the service to stop the scan.
    virtual ServiceError stopScan() = 0;
    // The operation as messages name it, e.g. "enrollment".
    virtual QString operationName() const = 0;
    // The scan's final report arrived.
    virtual void scanEnded(const StatusEvent &event);

    void onStatus(const StatusEvent &event);
    void onInterrupted();
    void onTimeout();
    void onServiceLost();
    // Stops the scan at the service, then ends.
    void stop(int exitStatus, const QString &event, const QString &text);
    void end(int exitStatus);

    ServiceClient &m_client;
    const Console &m_console;
    const QString m_id;
    const int m_timeoutSeconds;
    ProgressPrinter m_printer;
    InterruptWatcher *m_interrupts;
    ServiceClaimChannel m_channel;
    ExclusiveClaim m_claim;
    QTimer m_timer;
    bool m_serviceLost = false;
    bool m_ended = false;
};
