#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>

// python3-dbusmock with one of its templates on the test's system bus, for
// the services the tests stand in for (polkit's decisions, logind).
// Started when its name is taken on `bus`; false, with the reason in
// `error`, otherwise.
bool startDbusMock(QProcess &process, const QString &busAddress, const QString &templateName,
    const QDBusConnection &bus, const QString &serviceName, QString *error);
