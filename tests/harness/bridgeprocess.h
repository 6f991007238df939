#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class ServiceProcess;
class TestBus;

// The real goodix-fprint-bridge on the test bus, in the daemon's view (its
// template root and claim lock).
class BridgeProcess
{
public:
    static const QString serviceName;
    BridgeProcess(TestBus &bus, const ServiceProcess &service);
    ~BridgeProcess();

    bool start();
    // Ends the bridge; a crash before, or a sanitizer report in its log,
    // fails the running test.
    void stop();
    // The exit status once it ended by itself within `ms`; -1 if it did not.
    int waitForExit(int ms);
    QString log() const;
    QString errorString() const { return m_error; }

private:
    TestBus &m_bus;
    const ServiceProcess &m_service;
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_error;
    bool m_started = false;
};
