#include "serviceerror.h"

#include "exitstatus.h"

#include <QDBusError>

namespace {

const QString notRunningText = QStringLiteral("the fingerprint service is not running");

} // namespace

ServiceError::ServiceError(Kind kind, const QString &message)
    : m_kind(kind)
    , m_message(message)
{ }

ServiceError ServiceError::fromDBus(const QDBusError &error)
{
    switch (error.type()) {
    case QDBusError::NoError:
        return ServiceError();
    case QDBusError::ServiceUnknown:
    case QDBusError::Disconnected:
    case QDBusError::NoServer:
        return notRunning();
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
        return ServiceError(
            Kind::Unavailable, QStringLiteral("the fingerprint service does not answer"));
    case QDBusError::Other:
        if (error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
            return notRunning();
        Q_FALLTHROUGH();
    default:
        // The service's own text is the explanation the user needs.
        return ServiceError(
            Kind::Refused, error.message().isEmpty() ? error.name() : error.message());
    }
}

ServiceError ServiceError::noBus()
{
    return ServiceError(
        Kind::Unavailable, notRunningText + QStringLiteral(" (cannot connect to the system bus)"));
}

ServiceError ServiceError::notRunning()
{
    return ServiceError(Kind::Unavailable, notRunningText);
}

int ServiceError::exitStatus() const
{
    switch (m_kind) {
    case Kind::None:
        return ExitSuccess;
    case Kind::Refused:
        return ExitRefused;
    case Kind::Unavailable:
        return ExitUnavailable;
    }
    return ExitRefused;
}
