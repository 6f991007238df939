#pragma once

#include <QDBusConnection>
#include <QObject>

#include <functional>

// Whether a user sits at the machine, as the login manager (logind or
// elogind, on the bus) knows it: an active session on a seat that is not
// remote. Asked without waiting; a machine without a login manager cannot
// tell.
class SeatSessions : public QObject
{
    Q_OBJECT

public:
    enum class Presence {
        Active, // the user has an active local session on a seat
        Absent,
        Unknown, // no login manager answers
    };
    using Callback = std::function<void(Presence)>;

    explicit SeatSessions(const QDBusConnection &bus, QObject *parent = nullptr);

    // Calls `done` exactly once, later, from the event loop.
    void presence(uint uid, Callback done);

private:
    QDBusConnection m_bus;
};
