#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// fprint-caller (tests/harness/fprintcaller.cpp) as a uid of the test's
// choosing, on the test's bus, its output read line by line.
class FprintCallerProcess
{
public:
    FprintCallerProcess(const QString &busAddress, uint uid, const QStringList &steps);
    // With setpriv's options of the caller's choosing (`asUser(uid)`).
    FprintCallerProcess(
        const QString &busAddress, const QStringList &credentials, const QStringList &steps);
    ~FprintCallerProcess();
    FprintCallerProcess(const FprintCallerProcess &) = delete;
    FprintCallerProcess &operator=(const FprintCallerProcess &) = delete;

    // setpriv's options that run it as `uid` (nothing for root).
    static QStringList asUser(uint uid);

    bool waitForLine(const QString &line, int timeoutMs = 20000);
    // Its standard input closed (a "hold" step goes on), its end awaited.
    QStringList finish(int timeoutMs = 60000);
    // What it printed so far.
    QStringList lines();
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    void kill();
    // Its unique bus name, once the step "name" has printed it.
    QString busName();

private:
    QProcess m_process;
    QByteArray m_output;
};
