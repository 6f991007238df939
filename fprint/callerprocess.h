#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>

// Whom the process behind a bus connection runs for: its real uid, which
// the bus does not tell (the bus knows the effective uid, root for su or
// sudo whoever started them). Read from the process while the connection is
// alive, so that a process that left cannot lend its number to another.
class CallerProcess : public QObject
{
    Q_OBJECT

public:
    struct Identity
    {
        bool known = false;
        uint pid = 0;
        uint realUid = 0;
    };
    using Callback = std::function<void(const Identity &)>;

    explicit CallerProcess(const QDBusConnection &bus, QObject *parent = nullptr);

    // Calls `done` exactly once, later, from the event loop; unknown if the
    // connection left or its process cannot be read.
    void identify(const QString &busName, Callback done);

    // The real uid in /proc/PID/status; false if the process is gone.
    static bool readRealUid(uint pid, uint *uid);

private:
    QDBusConnection m_bus;
};
