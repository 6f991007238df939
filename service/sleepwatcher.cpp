#include "sleepwatcher.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDebug>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString logindService = QStringLiteral("org.freedesktop.login1");
const QString logindPath = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

SleepWatcher::SleepWatcher(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_logind(logindService, bus, QDBusServiceWatcher::WatchForOwnerChange)
{
    // Bound to the name, not to its owner now: a logind that starts later
    // (or again) is followed too.
    m_bus.connect(logindService, logindPath, managerInterface, QStringLiteral("PrepareForSleep"),
        this, SLOT(prepareForSleep(bool)));
    connect(&m_logind, &QDBusServiceWatcher::serviceOwnerChanged, this,
        [this](const QString &, const QString &, const QString &newOwner) {
            // An inhibitor taken from a logind that is gone holds nothing.
            releaseInhibitor();
            if (!newOwner.isEmpty() && !m_asleep)
                takeInhibitor();
        });
    takeInhibitor();
}

SleepWatcher::~SleepWatcher()
{
    releaseInhibitor();
}

void SleepWatcher::takeInhibitor()
{
    if (m_requesting || holdsInhibitor())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        logindService, logindPath, managerInterface, QStringLiteral("Inhibit"));
    call.setArguments({QStringLiteral("sleep"), QStringLiteral("goodix-fpd"),
        QStringLiteral("Put the fingerprint reader to rest"), QStringLiteral("delay")});
    // Asynchronous: a slow or hung logind must not hold up the reader.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    m_requesting = true;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        m_requesting = false;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        if (reply.isError()) {
            // Without logind (a machine without systemd or elogind) the
            // reader simply is not prepared for sleep; that is not a fault.
            const QDBusError::ErrorType type = reply.error().type();
            if (type != QDBusError::ServiceUnknown)
                qWarning() << "[Inhibit] sleep delay refused:" << reply.error().message();
            return;
        }
        // A sleep that began while the request was on its way must not wait
        // for this one.
        if (m_asleep || holdsInhibitor())
            return;
        m_inhibitor = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
        if (m_inhibitor >= 0)
            qInfo() << "[Inhibit] sleep delay taken";
    });
}

void SleepWatcher::releaseInhibitor()
{
    if (!holdsInhibitor())
        return;
    ::close(m_inhibitor);
    m_inhibitor = -1;
    qInfo() << "[Inhibit] sleep delay released";
}

void SleepWatcher::prepareForSleep(bool start)
{
    if (start == m_asleep)
        return;
    m_asleep = start;
    if (start) {
        qInfo() << "[PrepareForSleep] sleep";
        Q_EMIT goingToSleep();
        releaseInhibitor();
        return;
    }
    qInfo() << "[PrepareForSleep] woken";
    Q_EMIT woken();
    takeInhibitor();
}
