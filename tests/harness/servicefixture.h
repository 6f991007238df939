#pragma once

#include "goodixinterface.h"
#include "serviceprocess.h"
#include "simulatorcontrol.h"
#include "statusrecorder.h"
#include "testbus.h"

#include <QString>

#include <memory>

// What every integration test works with: the private bus (started once per
// test program), the real daemon on it with the simulated library, a proxy
// to the service, a recorder of its status signals and the simulator's
// remote control. A test program holds one as a member, calls startBus() in
// initTestCase() and stop() in cleanup().
class ServiceFixture
{
public:
    using Proxy = OrgTarnelAuthenticateFingerprintGoodixInterface;
    using Options = ServiceProcess::Options;

    ServiceFixture();
    ~ServiceFixture();

    bool startBus();
    TestBus &bus() { return m_bus; }
    // Kills the bus and starts it again at the same address (see
    // TestBus::restart()); the daemon is left to notice. The proxy and the
    // recorder are made anew on the new bus.
    bool restartBus(const QString &serviceDir = QString());

    // A new daemon with the given options (one still running is stopped
    // first). With waitForName false, only the process is waited for and
    // the proxy and recorder are made all the same.
    bool start(const Options &options = Options());
    // Ends the daemon and drops what belongs to it; checks its end (see
    // ServiceProcess::stop()).
    void stop();
    // A daemon to lay files out for before start(): made now if there is none.
    ServiceProcess &service();
    SimulatorControl &simulator();
    Proxy &proxy();
    StatusRecorder &recorder();
    // How often the daemon has called this library function so far.
    int callCount(const QString &function);
    // A method round trip: once it is answered, every report queued before
    // it has been handled. False if the call failed.
    bool sync();
    // A proxy on a connection of the test's own (another client).
    std::unique_ptr<Proxy> proxyOn(const QDBusConnection &connection) const;

    QString errorString() const { return m_error; }

private:
    TestBus m_bus;
    std::unique_ptr<ServiceProcess> m_service;
    std::unique_ptr<SimulatorControl> m_simulator;
    std::unique_ptr<Proxy> m_proxy;
    std::unique_ptr<StatusRecorder> m_recorder;
    bool m_started = false;
    QString m_error;
};

// Fails the current test with the reason unless the fixture's daemon starts.
#define QVERIFY_SERVICE_STARTS(fixture, ...)                                                       \
    QVERIFY2((fixture).start(__VA_ARGS__), qPrintable((fixture).errorString()))
