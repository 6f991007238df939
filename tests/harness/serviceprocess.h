#pragma once

#include "signinrecord.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class TestBus;

// The real goodix-fpd binary on the test bus, in a private mount namespace
// whose /var/lib/goodix is a temporary folder, driving the simulated sensor.
class ServiceProcess
{
public:
    static const QString serviceName;
    static const QString objectPath;
    static const QString interfaceName;

    struct Options
    {
        // Simulator commands applied before the first library call.
        QStringList simulatorScript;
        // false: /var/lib/goodix does not exist for the daemon.
        bool withRoot = true;
        QStringList arguments;
        // false: start() returns once the process runs, without waiting for
        // the bus name (for a daemon that is not expected to get it).
        bool waitForName = true;
        // NAME=VALUE set for the daemon after the harness's own settings
        // (logging rules, message pattern).
        QStringList environment;

        static Options withScript(const QStringList &lines)
        {
            Options options;
            options.simulatorScript = lines;
            return options;
        }
    };

    explicit ServiceProcess(TestBus &bus);
    ~ServiceProcess();

    bool start(const Options &options);
    bool start() { return start(Options()); }
    // Ends the daemon. It ends by itself only when its bus goes (see
    // waitForExit()), so any other end that stop() did not cause (a crash,
    // a sanitizer's exit) fails the running test, and so does a sanitizer
    // report in its log.
    void stop();
    // Waits for the daemon to end by itself, as it must once its bus is
    // gone: the exit code of a normal exit, or -1 for none in time or an end
    // by a signal. Such an end does not fail the test at stop().
    int waitForExit(int timeoutMs = 10000);
    bool isRunning() const;
    qint64 pid() const;
    // Writes the bus activation file (NAME.service) into dir that starts
    // this daemon as start() does: in the sandbox with the same root,
    // simulator folder and bus. Its log goes to the bus's output.
    bool writeActivationFile(const QString &dir) const;

    // What /var/lib/goodix is for the daemon.
    QString root() const;
    // The folder that is /run/goodix-fpd in the daemon's namespace and in
    // every client's the test runs through fpd-sandbox --run (the claim lock).
    QString runDir() const;
    // /var/lib/goodix-fpd of the clients (the kept part of the sign-in record).
    QString keptDir() const;
    // Writes a password sign-in of `uid` at `when` (seconds since the epoch)
    // into the sign-in record the clients see, as the PAM module's line after
    // the password does; with `sinceBoot` false, the boot-scoped part is
    // emptied as a restart would.
    bool recordPasswordSignIn(uint uid, qint64 when, bool sinceBoot, QString *error) const;
    // What that record holds for `uid`; an empty state, with a warning, if
    // it cannot be read.
    SignInRecord::State signInRecord(uint uid) const;
    // A client's command line (program first) run through fpd-sandbox in a
    // namespace of its own that sees this daemon's root and runDir().
    QStringList clientCommand(const QStringList &command) const;
    QString simulatorDir() const;

    // What the daemon sees as /var/lib: its own tmpfs, holding the template
    // root. A name that climbed out of the root would land here.
    QString varLib() const;
    // The daemon's VmRSS in KiB, or -1.
    qint64 residentKiB() const;
    // Runs a command in the daemon's mount namespace, with the daemon's root
    // directory (a chroot the tests run in, too); needs root. Its exit code,
    // or -1 if it could not run.
    int runInNamespace(const QStringList &command) const;

    QString log() const;
    QStringList logLines() const;
    // Waits until the log holds this exact line; true if it does.
    bool waitForLogLine(const QString &line, int timeoutMs = 5000) const;

    QString errorString() const;
    // The log from the first sanitizer report on (AddressSanitizer,
    // UndefinedBehaviorSanitizer, ThreadSanitizer, LeakSanitizer), or "".
    QString sanitizerReport() const;

private:
    void checkEnd();

    TestBus &m_bus;
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_error;
    bool m_started = false;
};
