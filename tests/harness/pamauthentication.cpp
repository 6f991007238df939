/*
 * Runs one pam_authenticate in a sandboxed child process and turns what it prints into values a
 * test can check. start() writes the PAM service files, builds the command from the inside out
 * (pam-authenticate under env, then script and setpriv if asked for, then the sandbox) and
 * launches it. waitForLine() and finish() drain the child's pipes into two text buffers, and the
 * getters parse those buffers afresh at each call. So the getters show nothing new until one of
 * the two waiting methods has run.
 */
#include "pamauthentication.h"

#include "sanitizerreport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>

// Also the name of the file start() writes, as libpam finds a service by its file name, and what a
// passdb line for pam_matrix has to name.
const QString PamAuthentication::serviceName = QStringLiteral("goodix-test");

PamAuthentication::PamAuthentication(
    const QString &root, const QString &runDir, const QString &busAddress, const QString &keptDir)
    : m_root(root)
    , m_runDir(runDir)
    , m_keptDir(keptDir)
    , m_busAddress(busAddress)
{ }

// The run is ended before the members go, since m_dir then removes the service folder that the
// program reads.
PamAuthentication::~PamAuthentication()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

namespace {

// The module line of a pam-auth-update profile's Auth field.
QString profileAuthLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // The whole line has to be "Auth:", so "Auth-Type: Primary" does not match. The value is the
    // one line below it; a field on the file's last line counts as missing.
    const int at = int(lines.indexOf(QStringLiteral("Auth:")));
    return at >= 0 && at + 1 < lines.size() ? lines.at(at + 1).trimmed() : QString();
}

} // namespace

QStringList PamAuthentication::profileStack(const QString &fingerProfile,
    const QString &fingerModule, const QString &passdb, const QStringList &fingerArguments)
{
    QString finger = profileAuthLine(fingerProfile);
    QString record = profileAuthLine(QStringLiteral(PASSWORD_PROFILE));
    // start() takes an empty stack as none given and writes its one-line service, so the caller
    // has to check for this.
    if (finger.isEmpty() || record.isEmpty())
        return QStringList();
    // The finger's success jumps past the password and pam_deny.
    static const QRegularExpression module(QStringLiteral("\\bpam_\\w+\\.so\\b"));
    // Counted from the finger's line, 2 skips pam_matrix and pam_deny and lands on pam_permit. The
    // number has to change if lines are added between them.
    finger.replace(QStringLiteral("success=end"), QStringLiteral("success=2"))
        .replace(module, fingerModule);
    // A # makes the rest of a service line a comment, so it is cut off before the arguments are
    // added; behind it they would be ignored.
    const int comment = int(finger.indexOf(QLatin1Char('#')));
    if (comment >= 0)
        finger.truncate(comment);
    finger = finger.trimmed();
    if (!fingerArguments.isEmpty())
        finger += QLatin1Char(' ') + fingerArguments.join(QLatin1Char(' '));
    record.replace(QStringLiteral("pam_goodix.so"), QStringLiteral(PAM_GOODIX_PATH));
    // A right password jumps over pam_deny (success=1); a wrong one is ignored and falls into it,
    // and requisite ends the stack there. A jump sets no success of its own, so pam_permit
    // supplies it. The record line then runs after a finger and after a password alike.
    return QStringList {QStringLiteral("auth ") + finger,
        QStringLiteral("auth [success=1 default=ignore] %1 passdb=%2")
            .arg(QStringLiteral(PAM_MATRIX_PATH), passdb),
        QStringLiteral("auth requisite pam_deny.so"), QStringLiteral("auth required pam_permit.so"),
        QStringLiteral("auth ") + record};
}

// Returns once the sandbox program has started, not when PAM has answered. The object can be used
// again after the earlier run has ended: the files are truncated and the buffers emptied here.
bool PamAuthentication::start(const QString &user, const Options &options)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("cannot make a temporary folder");
        return false;
    }
    const QString name = options.service.isEmpty() ? serviceName : options.service;
    QFile service(m_dir.filePath(name));
    if (!service.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = service.errorString();
        return false;
    }
    // A given stack replaces everything: control, modulePath, moduleArguments and linesAfter then
    // have no effect.
    if (!options.stack.isEmpty()) {
        service.write(options.stack.join(QLatin1Char('\n')).toUtf8() + '\n');
    } else {
        service.write(QStringLiteral("auth %1 %2 %3\n")
                          .arg(options.control,
                              options.modulePath.isEmpty() ? QStringLiteral(PAM_GOODIX_PATH)
                                                           : options.modulePath,
                              options.moduleArguments.join(QLatin1Char(' ')))
                          .toUtf8());
        for (const QString &line : options.linesAfter)
            service.write(line.toUtf8() + '\n');
    }
    // Closing flushes the lines to disk, where the child opens the file by its path.
    service.close();
    // libpam's fallback for services without a file; its absence is logged.
    QFile other(m_dir.filePath(QStringLiteral("other")));
    if (!other.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = other.errorString();
        return false;
    }
    other.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_busAddress);
    m_process.setProcessEnvironment(env);

    // pam_wrapper is preloaded into pam-authenticate alone (through env),
    // not into the programs that set up the namespace.
    // Beside what the test preloads already (nss_wrapper for its users).
    const QString preloaded = env.value(QStringLiteral("LD_PRELOAD"));
    // With LD_PRELOAD=a.so set for the test, the child gets LD_PRELOAD=libpam_wrapper.so:a.so.
    QStringList wrapped {QStringLiteral("env"),
        QStringLiteral("LD_PRELOAD=libpam_wrapper.so")
            + (preloaded.isEmpty() ? QString() : QLatin1Char(':') + preloaded),
        QStringLiteral("PAM_WRAPPER=1"), QStringLiteral("PAM_WRAPPER_SERVICE_DIR=") + m_dir.path(),
        // The module's syslog lines reach standard error at this level.
        QStringLiteral("PAM_WRAPPER_DEBUGLEVEL=2")};
#ifdef GOODIX_SANITIZED
    // The sanitizer runtime cannot come first with pam_wrapper preloaded,
    // and refuses libpam loaded with deep binding (pam_wrapper 1.1.4 reads
    // the switch under the name UID_WRAPPER_DISABLE_DEEPBIND).
    wrapped << QStringLiteral("PAM_WRAPPER_DISABLE_DEEPBIND=1")
            << QStringLiteral("UID_WRAPPER_DISABLE_DEEPBIND=1")
            << QStringLiteral("ASAN_OPTIONS=") + env.value(QStringLiteral("ASAN_OPTIONS"))
            + QStringLiteral(":verify_asan_link_order=0");
#endif
    wrapped << QStringLiteral(PAM_AUTHENTICATE_PATH);
    if (options.silent)
        wrapped << QStringLiteral("--silent");
    if (!options.remoteHost.isEmpty())
        wrapped << QStringLiteral("--rhost") << options.remoteHost;
    if (!options.tty.isEmpty())
        wrapped << QStringLiteral("--tty") << options.tty;
    if (!options.password.isEmpty())
        wrapped << QStringLiteral("--password") << options.password;
    // Uid 0 is passed on too; a negative value leaves the option out.
    if (options.realUid >= 0)
        wrapped << QStringLiteral("--real-uid") << QString::number(options.realUid);
    if (options.catchInterrupt)
        wrapped << QStringLiteral("--catch-interrupt");
    // These two come last: pam-authenticate stops reading options at the first word without "--"
    // and then wants exactly two words.
    wrapped << name << user;
    if (options.onTerminal) {
        // script's shell runs the command line; each word quoted for it.
        QStringList quoted;
        // A quote inside a word closes the quoting, adds an escaped quote and opens it again: it's
        // becomes 'it'\''s'.
        for (const QString &word : qAsConst(wrapped))
            quoted << QLatin1Char('\'')
                    + QString(word).replace(QLatin1Char('\''), QStringLiteral("'\\''"))
                    + QLatin1Char('\'');
        // Its standard error (the module's log) apart from the screen.
        m_errorFile = m_dir.filePath(QStringLiteral("stderr"));
        // The redirection stays outside the quotes so that the shell acts on it. With -f script
        // flushes its output as it comes, which waitForLine() relies on, and -e hands on the exit
        // code that finish() reports.
        wrapped = QStringList {QStringLiteral("script"), QStringLiteral("-qfec"),
            quoted.join(QLatin1Char(' ')) + QStringLiteral(" 2>") + m_errorFile,
            QStringLiteral("/dev/null")};
    } else {
        m_errorFile.clear();
    }
    // Placed around script and env, so the capabilities leave the bounding set before those are
    // executed; root cannot regain them through an exec.
    if (options.withoutReadOverride)
        wrapped = QStringList {QStringLiteral("setpriv"),
                      QStringLiteral("--bounding-set=-dac_override,-dac_read_search")}
            + wrapped;

    m_output.clear();
    m_errorOutput.clear();
    // -1 stands until finish() has run. The clock starts before the sandbox does, so its set-up
    // counts in elapsedMs().
    m_elapsedMs = -1;
    m_timer.start();
    QStringList sandbox {QStringLiteral("--run"), m_runDir};
    if (!m_keptDir.isEmpty())
        sandbox << QStringLiteral("--kept") << m_keptDir;
    m_process.start(QStringLiteral(FPD_SANDBOX_PATH), sandbox << m_root << wrapped);
    if (!m_process.waitForStarted(10000)) {
        m_error = m_process.errorString();
        return false;
    }
    return true;
}

// Sends the bytes as they are; the caller adds the line break that stands for Enter.
void PamAuthentication::type(const QByteArray &keys)
{
    m_process.write(keys);
    m_process.waitForBytesWritten(5000);
}

QString PamAuthentication::screen() const
{
    return m_output;
}

// Searches all output since start(), so a line that came earlier returns true at once and a second
// copy of it cannot be waited for.
bool PamAuthentication::waitForLine(const QString &line, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Read before the state is tested, so that the last output of a program that has just
        // ended is still searched.
        readOutput();
        if (outputLines().contains(line))
            return true;
        if (m_process.state() == QProcess::NotRunning || deadline.hasExpired())
            return false;
        // Waits in slices of 1 to 100 ms: 5000 left gives 100, 30 left gives 30.
        m_process.waitForReadyRead(int(qBound<qint64>(1, deadline.remainingTime(), 100)));
    }
}

bool PamAuthentication::finish(int timeoutMs)
{
    const bool ended = m_process.waitForFinished(timeoutMs);
    m_elapsedMs = m_timer.elapsed();
    readOutput();
    if (!ended) {
        m_error = QStringLiteral("pam-authenticate did not end in %1 ms").arg(timeoutMs);
        return false;
    }
    // Any printed result counts as a finished run, PAM_AUTH_ERR as much as PAM_SUCCESS; the test
    // judges it through result().
    if (result().isEmpty()) {
        m_error = QStringLiteral("pam-authenticate printed no result (exit code %1): %2")
                      .arg(m_process.exitCode())
                      .arg(m_errorOutput);
        return false;
    }
    return true;
}

QString PamAuthentication::result() const
{
    const QStringList lines = outputLines();
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("result: ")))
            return line.mid(8);
    }
    return QString();
}

QStringList PamAuthentication::messages() const
{
    QStringList messages;
    const QStringList lines = outputLines();
    for (const QString &line : lines) {
        // Prompts, the signal line and a terminal's echoed keys stay in, as only result lines are
        // dropped.
        if (!line.startsWith(QLatin1String("result: ")))
            messages << line;
    }
    return messages;
}

qint64 PamAuthentication::elapsedMs() const
{
    return m_elapsedMs;
}

QStringList PamAuthentication::syslogLines() const
{
    // "SYSLOG(7): denied" gives "denied", whatever stands before it on the line. On a terminal
    // these lines appear only after the program's end.
    static const QRegularExpression syslog(QStringLiteral("SYSLOG\\(\\d+\\): (.*)$"));
    QStringList lines;
    const QStringList errorLines = m_errorOutput.split(QLatin1Char('\n'));
    for (const QString &line : errorLines) {
        const QRegularExpressionMatch match = syslog.match(line);
        if (match.hasMatch())
            lines << match.captured(1);
    }
    return lines;
}

QString PamAuthentication::errorOutput() const
{
    return m_errorOutput;
}

QString PamAuthentication::errorString() const
{
    return m_error;
}

QString PamAuthentication::sanitizerReport() const
{
    return firstSanitizerReport(m_errorOutput);
}

void PamAuthentication::readOutput()
{
    m_output += QString::fromUtf8(m_process.readAllStandardOutput());
    m_errorOutput += QString::fromUtf8(m_process.readAllStandardError());
    // The file is read once, after the end; clearing its name keeps later calls from appending it
    // again.
    if (!m_errorFile.isEmpty() && m_process.state() == QProcess::NotRunning) {
        QFile errors(m_errorFile);
        if (errors.open(QIODevice::ReadOnly))
            m_errorOutput += QString::fromUtf8(errors.readAll());
        m_errorFile.clear();
    }
}

QStringList PamAuthentication::outputLines() const
{
    // A terminal ends its lines with CR LF.
    QStringList lines = QString(m_output).remove(QLatin1Char('\r')).split(QLatin1Char('\n'));
    // "a\r\nb\r\n" splits into a, b and an empty rest, which is dropped; no output gives an empty
    // list. A last line still without its break is kept.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}
