/*
 * Subscribes two slots to the daemon's status signals and appends what they deliver to one list,
 * in order of arrival. Slots run from the event loop, so nothing is added while a test blocks
 * without running it.
 */
#include "statusrecorder.h"

#include "serviceprocess.h"

#include <QTest>

StatusRecorder::StatusRecorder(QDBusConnection connection)
{
    connection.connect(ServiceProcess::serviceName, ServiceProcess::objectPath,
        ServiceProcess::interfaceName, QStringLiteral("EnrollStatus"), this,
        SLOT(onEnrollStatus(QString, int, QString)));
    connection.connect(ServiceProcess::serviceName, ServiceProcess::objectPath,
        ServiceProcess::interfaceName, QStringLiteral("VerifyStatus"), this,
        SLOT(onVerifyStatus(QString, int, QString)));
}

bool StatusRecorder::waitForCount(int count, int timeoutMs)
{
    // Counts from the last clear(), including signals recorded before this call.
    return QTest::qWaitFor([&] { return m_statuses.size() >= count; }, timeoutMs);
}

void StatusRecorder::onEnrollStatus(const QString &id, int code, const QString &msg)
{
    m_statuses.append({QStringLiteral("EnrollStatus"), id, code, msg});
}

void StatusRecorder::onVerifyStatus(const QString &id, int code, const QString &msg)
{
    m_statuses.append({QStringLiteral("VerifyStatus"), id, code, msg});
}
