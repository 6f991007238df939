#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>

// The process behind a bus connection, as the bus tells it, for reading
// whom it runs for (its real uid, which the bus does not tell: the bus
// knows the effective uid, root's for su or sudo whoever started them).
// Whatever is read of the process counts only if the connection is still
// there afterwards, so that a process that left cannot lend its number to
// another.
class CallerProcess : public QObject
{
    Q_OBJECT

public:
    explicit CallerProcess(const QDBusConnection &bus, QObject *parent = nullptr);

    // Calls `done` exactly once, later, from the event loop, with the
    // process id (0 if the connection left).
    void processId(const QString &busName, std::function<void(uint pid)> done);
    // Whether the connection is still on the bus, likewise.
    void stillConnected(const QString &busName, std::function<void(bool)> done);

private:
    QDBusConnection m_bus;
};
