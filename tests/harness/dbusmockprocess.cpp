/*
 * Launches a python3-dbusmock template on the given bus and returns once its service name is
 * registered there. The caller owns the process and its end: after a timeout on the name it is
 * still running when this returns false.
 */
#include "dbusmockprocess.h"

#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QProcessEnvironment>

bool startDbusMock(QProcess &process, const QString &busAddress, const QString &templateName,
    const QDBusConnection &bus, const QString &serviceName, QString *error)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), busAddress);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    // Debian's interpreter, whose modules python3-dbusmock installed.
    process.start(QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
            QStringLiteral("--template"), templateName});
    if (!process.waitForStarted(10000)) {
        *error = process.errorString();
        return false;
    }
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        // Asks the bus rather than the process, because a started interpreter has not yet claimed
        // its name.
        if (bus.interface()->isServiceRegistered(serviceName))
            return true;
        // Serves as the 20 ms pause between two polls and catches a mock that exits early, for
        // example over an unknown template.
        if (process.waitForFinished(20)) {
            *error = QStringLiteral("the stand-in for %1 ended at once").arg(serviceName);
            return false;
        }
    }
    *error = QStringLiteral("the stand-in for %1 did not take its name").arg(serviceName);
    return false;
}
