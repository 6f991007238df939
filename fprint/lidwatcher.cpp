#include "lidwatcher.h"

#include "lidstate.h"
#include "signinsettings.h"

#include <QDebug>

namespace {

const QString logindService = QStringLiteral("org.freedesktop.login1");
const QString logindPath = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString lidProperty = QStringLiteral("LidClosed");
// The kernel's lid state announces nothing, nor need logind's LidClosed: a
// waiting verification reads it again this often. A read is bounded short:
// it runs on the bridge's own thread.
constexpr int pollIntervalMs = 250;
constexpr uint64_t readBoundUsec = 100000;

} // namespace

LidWatcher::LidWatcher(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    // Another settings file for tests; the bridge's environment is root's.
    , m_settingsPath(qEnvironmentVariable(
          "GOODIX_SIGN_IN_CONF", QString::fromLatin1(SignInSettings::defaultPath)))
{
    m_poll.setInterval(pollIntervalMs);
    connect(&m_poll, &QTimer::timeout, this, &LidWatcher::check);
}

bool LidWatcher::readLid()
{
    if (!m_lidBus && sd_bus_open_system(out(m_lidBus)) < 0)
        m_lidBus.reset();
    const bool closed = LidState::closed(m_lidBus.get(), readBoundUsec);
    // A connection that broke (or timed out while it was made) is made anew
    // for the next read.
    if (m_lidBus && sd_bus_is_open(m_lidBus.get()) <= 0)
        m_lidBus.reset();
    return closed;
}

bool LidWatcher::fingerWithheld()
{
    const SignInSettings settings = SignInSettings::read(m_settingsPath.toStdString());
    for (const std::string &complaint : settings.complaints)
        qWarning("%s", complaint.c_str());
    m_closedMeansPassword = settings.lidClosedMeansPassword;
    return m_closedMeansPassword && readLid();
}

void LidWatcher::watch(bool on)
{
    on = on && m_closedMeansPassword;
    if (on == m_watching)
        return;
    m_watching = on;
    if (!on) {
        m_poll.stop();
        m_bus.disconnect(logindService, logindPath,
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
            this, SLOT(onLogindChanged(QString, QVariantMap, QStringList)));
        return;
    }
    m_bus.connect(logindService, logindPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"), this,
        SLOT(onLogindChanged(QString, QVariantMap, QStringList)));
    m_poll.start();
}

void LidWatcher::onLogindChanged(
    const QString &interface, const QVariantMap &changed, const QStringList &invalidated)
{
    if (!m_watching || interface != managerInterface)
        return;
    if (changed.contains(lidProperty)) {
        if (changed.value(lidProperty).toBool()) {
            watch(false);
            Q_EMIT lidClosed();
        }
    } else if (invalidated.contains(lidProperty)) {
        check();
    }
}

void LidWatcher::check()
{
    if (!m_watching || !readLid())
        return;
    watch(false);
    Q_EMIT lidClosed();
}
