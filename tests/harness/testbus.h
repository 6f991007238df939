#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A private dbus-daemon of the system type, with a listening socket in a
// temporary folder, so tests never touch the machine's system bus.
class TestBus
{
public:
    TestBus();
    ~TestBus();

    // With a service folder, the bus starts the services described there on
    // demand (bus activation).
    bool start(const QString &serviceDir = QString());
    // Kills the bus, as a crash of it would, and starts a new one at the same
    // address; every connection made through this object is dropped.
    bool restart(const QString &serviceDir = QString());
    QString address() const;
    // A connection of its own, named uniquely for this bus.
    QDBusConnection connect(const QString &name);
    // Ends a connection made by connect(), as a client that leaves.
    void disconnect(const QString &name);
    // The connection the harness itself uses.
    QDBusConnection connection();
    bool nameHasOwner(const QString &name);
    QString errorString() const;

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QString m_error;
    QStringList m_connectionNames;
};
