// Why a call to the service did not succeed, sorted by what the user can do
// about it: the service refused (its own text says why), or the service is not
// there at all (not running, or the bus could not start it).
#pragma once

#include <QString>

class QDBusError;

class ServiceError
{
public:
    enum class Kind {
        None,
        Refused,
        Unavailable,
    };

    ServiceError() = default;
    static ServiceError fromDBus(const QDBusError &error);
    // The system bus itself cannot be reached.
    static ServiceError noBus();
    // The service left the bus.
    static ServiceError notRunning();
    // Refused before the service was asked (another client holds the reader).
    static ServiceError refused(const QString &message);
    // The bus (or systemd for it) tried to start the service and failed.
    static ServiceError notStarted(const QDBusError &error);

    bool isError() const { return m_kind != Kind::None; }
    explicit operator bool() const { return isError(); }
    Kind kind() const { return m_kind; }
    QString message() const { return m_message; }
    int exitStatus() const;

private:
    ServiceError(Kind kind, const QString &message);

    Kind m_kind = Kind::None;
    QString m_message;
};
