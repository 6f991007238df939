/*
 * Ties together the bus, service process, simulator control, D-Bus proxy and signal recorder of a
 * test. The bus has to be started first, since the others are built on it. All but the bus are
 * created by start() or on first use, and stop() drops them while the bus keeps running.
 */
#include "servicefixture.h"

ServiceFixture::ServiceFixture() = default;

ServiceFixture::~ServiceFixture()
{
    stop();
}

bool ServiceFixture::startBus()
{
    if (m_bus.start())
        return true;
    m_error = m_bus.errorString();
    return false;
}

bool ServiceFixture::restartBus(const QString &serviceDir)
{
    // Both were made on the old bus connection; proxy() and recorder() make new ones when next
    // called.
    m_recorder.reset();
    m_proxy.reset();
    if (m_bus.restart(serviceDir))
        return true;
    m_error = m_bus.errorString();
    return false;
}

bool ServiceFixture::start(const Options &options)
{
    // A service already made through service() but not yet started is kept, so a test can use it
    // before start().
    if (m_started)
        stop();
    ServiceProcess &process = service();
    // Set before the attempt, so the next start() clears away a failed one too.
    m_started = true;
    if (!process.start(options)) {
        m_error = process.errorString();
        return false;
    }
    m_simulator = std::make_unique<SimulatorControl>(process.simulatorDir());
    m_proxy = proxyOn(m_bus.connection());
    m_recorder = std::make_unique<StatusRecorder>(m_bus.connection());
    return true;
}

void ServiceFixture::stop()
{
    m_recorder.reset();
    m_proxy.reset();
    m_simulator.reset();
    // Goes last, after the objects that work with its folder and its D-Bus object.
    m_service.reset();
    m_started = false;
}

ServiceProcess &ServiceFixture::service()
{
    if (!m_service)
        m_service = std::make_unique<ServiceProcess>(m_bus);
    return *m_service;
}

SimulatorControl &ServiceFixture::simulator()
{
    if (!m_simulator)
        m_simulator = std::make_unique<SimulatorControl>(service().simulatorDir());
    return *m_simulator;
}

ServiceFixture::Proxy &ServiceFixture::proxy()
{
    if (!m_proxy)
        m_proxy = proxyOn(m_bus.connection());
    return *m_proxy;
}

StatusRecorder &ServiceFixture::recorder()
{
    if (!m_recorder)
        m_recorder = std::make_unique<StatusRecorder>(m_bus.connection());
    return *m_recorder;
}

int ServiceFixture::callCount(const QString &function)
{
    return simulator().callNames().count(function);
}

bool ServiceFixture::sync()
{
    // Only the arrival of a normal reply counts; the list itself is not looked at.
    QDBusPendingReply<QStringList> reply = proxy().ListFingers(QStringLiteral("sync"));
    reply.waitForFinished();
    return !reply.isError();
}

std::unique_ptr<ServiceFixture::Proxy> ServiceFixture::proxyOn(
    const QDBusConnection &connection) const
{
    return std::make_unique<Proxy>(
        ServiceProcess::serviceName, ServiceProcess::objectPath, connection);
}
