#include "serviceprocess.h"

#include "processend.h"
#include "sanitizerreport.h"
#include "signinrecord.h"
#include "testbus.h"

#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <csignal>

const QString ServiceProcess::serviceName
    = QStringLiteral("org.tarnel.Authenticate.Fingerprint.Goodix");
const QString ServiceProcess::objectPath = QStringLiteral("/finger");
const QString ServiceProcess::interfaceName
    = QStringLiteral("org.tarnel.Authenticate.Fingerprint.Goodix");

namespace {

// Owning the bus name does not prove that the object is registered yet, so this introspects it and
// looks for the interface name in the returned XML. An error reply or the 2 second timeout gives
// false, and start() asks again.
bool objectAnswers(QDBusConnection connection)
{
    QDBusMessage call
        = QDBusMessage::createMethodCall(ServiceProcess::serviceName, ServiceProcess::objectPath,
            QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    const QDBusMessage reply = connection.call(call, QDBus::Block, 2000);
    return reply.type() == QDBusMessage::ReplyMessage
        && reply.arguments().value(0).toString().contains(ServiceProcess::interfaceName);
}

// Inside a test function the failure is that test's; a daemon stopped after
// the last one (a member of the test object) must still fail the program.
void failTest(const QString &message)
{
    if (QTest::currentTestFunction())
        QTest::qFail(qPrintable(message), __FILE__, __LINE__);
    else
        qFatal("%s", qPrintable(message));
}

} // namespace

ServiceProcess::ServiceProcess(TestBus &bus)
    : m_bus(bus)
{
    // Made at once, so that tests can lay out files before the start.
    QDir dir(m_dir.path());
    dir.mkdir(QStringLiteral("root"));
    dir.mkdir(QStringLiteral("run"));
    dir.mkdir(QStringLiteral("kept"));
    dir.mkdir(QStringLiteral("sim"));
}

ServiceProcess::~ServiceProcess()
{
    stop();
}

bool ServiceProcess::start(const Options &options)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("cannot make a temporary folder");
        return false;
    }
    // A call record left by the previous daemon would be counted as this one's, so it goes before
    // the process starts.
    QFile::remove(simulatorDir() + QStringLiteral("/calls"));
    QFile script(simulatorDir() + QStringLiteral("/script"));
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = script.errorString();
        return false;
    }
    script.write(options.simulatorScript.join(QLatin1Char('\n')).toUtf8() + '\n');
    script.close();

    // A copy of the test program's own environment, so variables set with qputenv() beforehand,
    // such as those of TestUsers::install(), reach the daemon.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_bus.address());
    env.insert(QStringLiteral("GOODIX_SIM_DIR"), simulatorDir());
    // Every log line goes to standard error, debug level included.
    env.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    // Inherited rules could hide lines and an inherited pattern would change their text, which
    // waitForLogLine() compares exactly.
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    env.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    for (const QString &setting : options.environment) {
        // Split at the first '=' only: A=b=c sets A to b=c.
        const int equals = setting.indexOf(QLatin1Char('='));
        env.insert(setting.left(equals), setting.mid(equals + 1));
    }
    m_process.setProcessEnvironment(env);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(m_dir.filePath(QStringLiteral("log")));
    m_process.setProgram(QStringLiteral(FPD_SANDBOX_PATH));
    m_process.setArguments(
        QStringList {QStringLiteral("--run"), runDir(),
            options.withRoot ? root() : QStringLiteral("-"), QStringLiteral(GOODIX_FPD_PATH)}
        + options.arguments);
    m_process.start();
    if (!m_process.waitForStarted(10000)) {
        m_error = m_process.errorString();
        return false;
    }
    // Set before the wait for the name, so that after a failed wait stop() still ends the process
    // and judges it.
    m_started = true;
    if (!options.waitForName)
        return true;

    QDBusConnection connection = m_bus.connection();
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (m_process.state() != QProcess::Running) {
            m_error = QStringLiteral("goodix-fpd exited: ") + log();
            return false;
        }
        // The owner is checked first: a call to a name without an owner could make the bus
        // activate a second daemon.
        if (m_bus.nameHasOwner(serviceName) && objectAnswers(connection))
            return true;
        // Waits on the process itself: its state is only brought up to date
        // by the event loop or a wait, so a daemon that died is seen at once.
        m_process.waitForFinished(20);
    }
    m_error = QStringLiteral("goodix-fpd did not take its bus name; log: ") + log();
    return false;
}

void ServiceProcess::stop()
{
    if (!m_started)
        return;
    m_started = false;
    endProcess(m_process);
    checkEnd();
    // The next daemon must not find the name still taken by this one.
    const QDeadlineTimer deadline(5000);
    while (m_bus.nameHasOwner(serviceName) && !deadline.hasExpired())
        QThread::msleep(10);
}

int ServiceProcess::waitForExit(int timeoutMs)
{
    // A timeout leaves m_started set, so stop() still has a daemon to end and judge.
    if (!m_started || !m_process.waitForFinished(timeoutMs))
        return -1;
    m_started = false;
    const QString report = sanitizerReport();
    if (!report.isEmpty())
        failTest(QStringLiteral("goodix-fpd sanitizer report:\n") + report);
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

bool ServiceProcess::writeActivationFile(const QString &dir) const
{
    QFile file(QDir(dir).filePath(serviceName + QStringLiteral(".service")));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The bus starts it with the bus's own environment: the settings
    // start() gives the daemon go on the command line. The address without
    // the bus's guid, which a restarted bus changes (libdbus refuses a
    // server whose guid is not the one asked for).
    QStringList address = m_bus.address().split(QLatin1Char(','));
    // For example unix:path=/tmp/x/socket,guid=12ab becomes unix:path=/tmp/x/socket.
    address.erase(std::remove_if(address.begin(), address.end(),
                      [](const QString &key) { return key.startsWith(QLatin1String("guid=")); }),
        address.end());
    // One arg() call fills in all five values, so a %1 within a path is not taken for a marker.
    const QString exec
        = QStringLiteral("/usr/bin/env DBUS_SYSTEM_BUS_ADDRESS=%1 GOODIX_SIM_DIR=%2 "
                         "%3 %4 %5")
              .arg(address.join(QLatin1Char(',')), simulatorDir(), QStringLiteral(FPD_SANDBOX_PATH),
                  root(), QStringLiteral(GOODIX_FPD_PATH));
    const QByteArray content
        = QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2\n").arg(serviceName, exec).toUtf8();
    return file.write(content) == content.size();
}

bool ServiceProcess::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

qint64 ServiceProcess::pid() const
{
    return m_process.processId();
}

QString ServiceProcess::root() const
{
    return m_dir.filePath(QStringLiteral("root"));
}

QString ServiceProcess::runDir() const
{
    return m_dir.filePath(QStringLiteral("run"));
}

QString ServiceProcess::keptDir() const
{
    return m_dir.filePath(QStringLiteral("kept"));
}

namespace {

SignInRecord recordOf(const QString &runDir, const QString &keptDir)
{
    return SignInRecord(QFile::encodeName(runDir + QStringLiteral("/sign-in")).toStdString(),
        QFile::encodeName(keptDir + QStringLiteral("/sign-in")).toStdString());
}

} // namespace

SignInRecord::State ServiceProcess::signInRecord(uint uid) const
{
    SignInRecord::State state;
    std::string why;
    if (!recordOf(runDir(), keptDir()).read(uid_t(uid), &state, &why))
        qWarning("cannot read the sign-in record: %s", why.c_str());
    return state;
}

bool ServiceProcess::recordPasswordSignIn(
    uint uid, qint64 when, bool sinceBoot, QString *error) const
{
    const QString boot = runDir() + QStringLiteral("/sign-in");
    SignInRecord record = recordOf(runDir(), keptDir());
    std::string why;
    if (!record.addPasswordSignIn(uid_t(uid), when, &why)) {
        *error = QString::fromStdString(why);
        return false;
    }
    if (!sinceBoot && !QDir(boot).removeRecursively()) {
        *error = QStringLiteral("cannot empty ") + boot;
        return false;
    }
    return true;
}

QStringList ServiceProcess::clientCommand(const QStringList &command) const
{
    return QStringList {QStringLiteral(FPD_SANDBOX_PATH), QStringLiteral("--run"), runDir(),
               QStringLiteral("--kept"), keptDir(), root()}
    + command;
}

QString ServiceProcess::simulatorDir() const
{
    return m_dir.filePath(QStringLiteral("sim"));
}

QString ServiceProcess::varLib() const
{
    return QStringLiteral("/proc/%1/root/var/lib").arg(pid());
}

qint64 ServiceProcess::residentKiB() const
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid()));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The line VmRSS: 5120 kB yields 5120: the six characters of the label are cut, the rest is
    // trimmed and split at the space.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

int ServiceProcess::runInNamespace(const QStringList &command) const
{
    // --mount alone resolves paths from the namespace's root, which is not
    // the daemon's (nor the test's) when the tests run in a chroot.
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral("nsenter"),
        QStringList {QStringLiteral("--target"), QString::number(pid()), QStringLiteral("--mount"),
            QStringLiteral("--root"), QStringLiteral("--")}
            + command);
    // False from waitForFinished() covers both a failed start and the 30 second limit; in the
    // latter case the QProcess destructor kills the command.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

QString ServiceProcess::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("log")));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

QStringList ServiceProcess::logLines() const
{
    // A log ending in a newline splits into one empty piece too many: a\nb\n gives a, b and an
    // empty string.
    QStringList lines = log().split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

bool ServiceProcess::waitForLogLine(const QString &line, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    // Looks at least once, even with a timeout of 0. The sleep does not run the event loop, so
    // signals are not delivered meanwhile.
    do {
        if (logLines().contains(line))
            return true;
        QThread::msleep(10);
    } while (!deadline.hasExpired());
    return false;
}

QString ServiceProcess::errorString() const
{
    return m_error;
}

QString ServiceProcess::sanitizerReport() const
{
    return firstSanitizerReport(log());
}

void ServiceProcess::checkEnd()
{
    // Checked first, and whatever the exit status: a sanitizer may report and still let the
    // process run until stop() ends it.
    const QString report = sanitizerReport();
    if (!report.isEmpty()) {
        failTest(QStringLiteral("goodix-fpd sanitizer report:\n") + report);
        return;
    }
    // QProcess gives the signal number as the exit code of a crash exit.
    const bool endedByStop = m_process.exitStatus() == QProcess::CrashExit
        && (m_process.exitCode() == SIGTERM || m_process.exitCode() == SIGKILL);
    // Only death by one of those two signals counts as stopped; a normal exit fails too, even with
    // code 0. A segmentation fault reads as signal 11, exit(1) as exit code 1.
    if (!endedByStop) {
        failTest(
            QStringLiteral("goodix-fpd ended by itself (%1 %2); log:\n%3")
                .arg(m_process.exitStatus() == QProcess::CrashExit ? QStringLiteral("signal")
                                                                   : QStringLiteral("exit code"))
                .arg(m_process.exitCode())
                .arg(log()));
    }
}
