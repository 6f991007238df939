/*
 * Drives the simulated library from the test process through two files in one folder: a local
 * socket for commands and a text file in which calls are recorded. command() opens a connection
 * for each line and blocks until the reply is in; calls() parses the record anew each time, and
 * the counting, naming and waiting helpers build on these two.
 */
#include "simulatorcontrol.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLocalSocket>
#include <QThread>

SimulatorControl::SimulatorControl(const QString &dir)
    : m_dir(dir)
{ }

QString SimulatorControl::command(const QString &line) const
{
    QLocalSocket socket;
    socket.connectToServer(m_dir + QStringLiteral("/control"));
    if (!socket.waitForConnected(5000))
        return QStringLiteral("error: cannot reach the simulator: ") + socket.errorString();
    socket.write(line.toUtf8() + '\n');
    if (!socket.waitForBytesWritten(5000))
        return QStringLiteral("error: cannot send: ") + socket.errorString();
    // A reply may arrive in pieces, so it is read only once its newline is there; the 10 seconds
    // apply to each piece.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(10000))
            return QStringLiteral("error: no reply: ") + socket.errorString();
    }
    return QString::fromUtf8(socket.readLine()).trimmed();
}

bool SimulatorControl::ok(const QString &line) const
{
    const QString reply = command(line);
    return reply == QLatin1String("ok") || reply.startsWith(QLatin1String("ok "));
}

QList<SimulatorControl::Call> SimulatorControl::calls() const
{
    QList<Call> calls;
    QFile file(m_dir + QStringLiteral("/calls"));
    if (!file.open(QIODevice::ReadOnly))
        return calls;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        // Fields are taken off from the end, thread before result, and what is left are arguments.
        // The tab-separated fields f, a, =0, t=main give name f, argument a, result 0 and thread
        // main. Splitting comes before unescape(), so an escaped tab stays within its argument.
        QList<QByteArray> fields = line.split('\t');
        Call call;
        call.name = QString::fromUtf8(fields.takeFirst());
        if (!fields.isEmpty() && fields.last().startsWith("t="))
            call.thread = QString::fromUtf8(fields.takeLast().mid(2));
        if (!fields.isEmpty() && fields.last().startsWith('=')) {
            call.result = QString::fromUtf8(fields.takeLast().mid(1));
            call.hasResult = true;
        }
        for (const QByteArray &field : qAsConst(fields))
            call.args.append(unescape(field));
        calls.append(call);
    }
    return calls;
}

QStringList SimulatorControl::callNames() const
{
    return callNamesAfter(0);
}

QStringList SimulatorControl::callNamesAfter(int skip) const
{
    QStringList names;
    const QList<Call> all = calls();
    // skip counts report lines too, as recordCount() does, so a count taken from it earlier marks
    // the right place.
    for (int i = skip; i < all.size(); ++i) {
        if (!all.at(i).name.startsWith(QLatin1Char('@')))
            names.append(all.at(i).name);
    }
    return names;
}

int SimulatorControl::recordCount() const
{
    return calls().size();
}

bool SimulatorControl::waitForRecords(int count, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    do {
        if (recordCount() >= count)
            return true;
        QThread::msleep(10);
    } while (!deadline.hasExpired());
    return false;
}

bool SimulatorControl::waitForPending(const QString &state, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    do {
        if (command(QStringLiteral("pending")) == state)
            return true;
        QThread::msleep(10);
    } while (!deadline.hasExpired());
    return false;
}

QString SimulatorControl::templateFile(const QString &id, const QString &finger)
{
    // %1 is the id in three places: u and f give the path u/f and the identity u-f.
    return QStringLiteral("%1/%2=goodix-sim-template 1\nfinger=%1-%2\nid=%1\n").arg(id, finger);
}

QByteArray SimulatorControl::unescape(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        const char c = field.at(i);
        if (c != '\\' || i + 1 >= field.size()) {
            out.append(c);
            continue;
        }
        const char next = field.at(++i);
        switch (next) {
        case 't':
            out.append('\t');
            break;
        case 'n':
            out.append('\n');
            break;
        case 's':
            out.append(' ');
            break;
        case 'x':
            // i stands on the x here, so two more characters must follow. \x41 gives A; with fewer
            // or non-hex digits \x is kept and the rest is read on as usual.
            if (i + 2 < field.size()) {
                bool ok = false;
                const char value = char(field.mid(i + 1, 2).toInt(&ok, 16));
                if (ok) {
                    out.append(value);
                    i += 2;
                    break;
                }
            }
            out.append("\\x");
            break;
        default:
            out.append(next);
            break;
        }
    }
    return out;
}

QByteArray SimulatorControl::escape(const QByteArray &bytes)
{
    QByteArray out;
    for (const char c : bytes) {
        // Through uchar, as a negative char would not give two hex digits. A space becomes \x20, a
        // tab \x09 and byte 255 \xff, all of which unescape() turns back.
        const auto byte = uchar(c);
        if (c == '\\')
            out.append("\\\\");
        else if (byte > 0x20 && byte < 0x7f)
            out.append(c);
        else
            out.append("\\x").append(QByteArray::number(byte, 16).rightJustified(2, '0'));
    }
    return out;
}
