#include "serviceerror.h"

#include "exitstatus.h"

#include <QCoreApplication>
#include <QDBusError>
#include <QDir>
#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>

namespace {

const QString notRunningText = QStringLiteral("the fingerprint service is not running");
// The prefix of the errors the bus gives when it could not run the daemon.
const QString spawnError = QStringLiteral("org.freedesktop.DBus.Error.Spawn.");

// Errors the bus gives when starting a service fails: its own when it ran the
// daemon, systemd's when it asked systemd to start the unit.
bool isActivationFailure(const QString &name)
{
    return name.startsWith(spawnError)
        || name.startsWith(QLatin1String("org.freedesktop.systemd1."));
}

// The daemon lies where it was installed beside this client.
QString daemonPath()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/')
        + QStringLiteral(GOODIX_DAEMON_FROM_CLIENT));
}

QString likelyCause(const QDBusError &error)
{
    const QString name = error.name();
    // 127 is the dynamic loader's exit status when a library cannot be loaded.
    if (name == spawnError + QLatin1String("ChildExited")
        && error.message().endsWith(QLatin1String(" 127")))
        return QStringLiteral("the daemon cannot load a library it needs, most often the sensor\n"
                              "  library libfpgoodix.so (to see which: ldd %1)")
            .arg(daemonPath());
    if (name == spawnError + QLatin1String("ExecFailed")
        || name == spawnError + QLatin1String("FileInvalid")
        || name == spawnError + QLatin1String("ServiceNotFound"))
        return QStringLiteral("the service is not completely installed: its bus activation file\n"
                              "  or the daemon %1 is missing or broken")
            .arg(daemonPath());
    if (name == spawnError + QLatin1String("ChildSignaled"))
        return QStringLiteral("the daemon crashed while starting");
    return QStringLiteral("the daemon failed while starting");
}

// The bus's own refusal of a call its policy does not allow, as opposed to
// the service's refusals, which carry the service's texts.
bool isPolicyRefusal(const QDBusError &error)
{
    return error.type() == QDBusError::AccessDenied
        && error.message().startsWith(QLatin1String("Rejected send message"));
}

QString userName()
{
    const struct passwd *entry = getpwuid(getuid());
    return entry && entry->pw_name && *entry->pw_name ? QString::fromLocal8Bit(entry->pw_name)
                                                      : QStringLiteral("USER");
}

QString logPlace()
{
    if (QFileInfo(QStringLiteral("/run/systemd/system")).isDir())
        return QStringLiteral("journalctl -u goodix-fpd");
    // Without systemd the bus gives the daemon the bus's own output, which a
    // system bus in the background discards.
    return QStringLiteral("the system log has the bus's report; the daemon's own output is\n"
                          "  discarded without systemd: run %1 as root to see it")
        .arg(daemonPath());
}

} // namespace

ServiceError::ServiceError(Kind kind, const QString &message)
    : m_kind(kind)
    , m_message(message)
{ }

ServiceError ServiceError::fromDBus(const QDBusError &error)
{
    if (isActivationFailure(error.name()))
        return notStarted(error);
    if (isPolicyRefusal(error))
        return ServiceError(Kind::Refused,
            QStringLiteral("only root may use the fingerprint service; to enroll a finger for "
                           "you: sudo goodix-fp enroll --id %1 FINGER")
                .arg(userName()));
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

ServiceError ServiceError::refused(const QString &message)
{
    return ServiceError(Kind::Refused, message);
}

ServiceError ServiceError::notStarted(const QDBusError &error)
{
    return ServiceError(Kind::Unavailable,
        QStringLiteral("the fingerprint service could not be started (%1)\n"
                       "  likely cause: %2\n"
                       "  its log: %3")
            .arg(error.message().isEmpty() ? error.name() : error.message(), likelyCause(error),
                logPlace()));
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
