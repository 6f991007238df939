/*
 * Runs fprint-caller under setpriv and collects its stdout in m_output, which lines() extends and
 * splits anew at every call. The constructor does not wait for the start, so tests synchronise on
 * printed lines with waitForLine() or on the end with finish(). The destructor kills a child that
 * is still running.
 */
#include "fprintcallerprocess.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>

FprintCallerProcess::FprintCallerProcess(
    const QString &busAddress, uint uid, const QStringList &steps)
    : FprintCallerProcess(busAddress, asUser(uid), steps)
{ }

FprintCallerProcess::FprintCallerProcess(
    const QString &busAddress, const QStringList &credentials, const QStringList &steps)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), busAddress);
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("setpriv"),
        credentials + QStringList {QStringLiteral(FPRINT_CALLER_PATH)} + steps);
}

FprintCallerProcess::~FprintCallerProcess()
{
    kill();
}

QStringList FprintCallerProcess::asUser(uint uid)
{
    // setpriv without options keeps the credentials of the test itself, so this is root only if
    // the test runs as root.
    if (uid == 0)
        return {};
    return {QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(uid),
        QStringLiteral("--clear-groups")};
}

bool FprintCallerProcess::waitForLine(const QString &line, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Looked up before the state is checked, so that the last line of a child that has just
        // ended is still found.
        if (lines().contains(line))
            return true;
        if (!running() || deadline.hasExpired())
            return false;
        // Waits in slices of 1 to 100 ms: with 5000 ms left it waits 100, with 40 left 40.
        m_process.waitForReadyRead(int(qBound<qint64>(1, deadline.remainingTime(), 100)));
    }
}

QStringList FprintCallerProcess::finish(int timeoutMs)
{
    m_process.closeWriteChannel();
    // After a timeout the lines so far are returned and the child keeps running.
    m_process.waitForFinished(timeoutMs);
    return lines();
}

QStringList FprintCallerProcess::lines()
{
    m_output += m_process.readAllStandardOutput();
    // "a\nb\n" splits into "a", "b" and "", and the empty end is dropped. Decoding all bytes again
    // keeps a character whole that arrived in two reads.
    QStringList lines = QString::fromUtf8(m_output).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void FprintCallerProcess::kill()
{
    if (running()) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString FprintCallerProcess::busName()
{
    for (const QString &line : lines()) {
        if (line.startsWith(QLatin1String("name ")))
            return line.mid(5);
    }
    return QString();
}
