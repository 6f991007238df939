// A client of the desktops' fingerprint API for the tests, run as any uid
// (setpriv): it carries out its steps in order and prints one line per
// answer and status, so that a test reads what a desktop client would see.
//
//   fprint-caller STEP...
//     name                  "name :1.N", its own unique bus name
//     call:METHOD[:ARG]     "METHOD ok [RESULT]" or "METHOD ERROR-NAME"
//     get:PROPERTY          "PROPERTY VALUE"
//     wait:verify|enroll    every status until the one with done set, as
//                           "VerifyStatus RESULT done|more"; after an
//                           enrollment "stages PASSED of STAGES"
//     flood:N:METHOD[:ARG]  N calls at once, then "reply ok" or "reply
//                           ERROR-NAME" for each answer as it comes
//     watch                 every other signal of the device, as "seen
//                           MEMBER ARGUMENTS" (PropertiesChanged: each
//                           changed "NAME=VALUE")
//     clock                 "clock MS", milliseconds since the start
//     settle                the signals received during the blocking calls
//                           before it, printed
//     ruid:UID              from now on runs with this real uid, its
//                           effective uid kept, as su or sudo started by
//                           that user runs ("ruid UID")
//     ready                 "ready"
//     hold                  waits until standard input ends
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>

#include <unistd.h>

namespace {

const QString service = QStringLiteral("net.reactivated.Fprint");
const QString devicePath = QStringLiteral("/net/reactivated/Fprint/Device/0");
const QString deviceInterface = QStringLiteral("net.reactivated.Fprint.Device");

// Flushed per line because stdout to a pipe is block-buffered: a test waiting for "ready" would
// otherwise see nothing until the program exits.
void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Gives a D-Bus value the one-word form the output lines use. Wrapped values are unwrapped by
// recursion, and lists are joined with commas: the paths "/a" and "/b" become "/a,/b". What has no
// string form comes out empty.
QString text(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        // An array of object paths may arrive still marshalled; it is demarshalled here and
        // formatted by the list branch below.
        if (argument.currentSignature() == QLatin1String("ao"))
            return text(QVariant::fromValue(qdbus_cast<QList<QDBusObjectPath>>(argument)));
    }
    if (value.canConvert<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    if (value.userType() == qMetaTypeId<QDBusVariant>())
        return text(value.value<QDBusVariant>().variant());
    if (value.userType() == qMetaTypeId<QList<QDBusObjectPath>>()) {
        QStringList paths;
        for (const QDBusObjectPath &path : value.value<QList<QDBusObjectPath>>())
            paths << path.path();
        return paths.join(QLatin1Char(','));
    }
    if (value.type() == QVariant::StringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

// Carries out the steps one at a time through step(). Signals that arrive during a blocking call
// are queued and reach the slots only when an event loop runs, which happens in wait, flood, hold
// and settle. A test that cares about the order of lines has to place those steps accordingly.
class Caller : public QObject
{
    Q_OBJECT

public:
    // Subscribes to both status signals before any step runs, so that a status sent right after a
    // start call is not missed. The clock starts here too, so "clock" counts from the construction
    // of the caller.
    explicit Caller(const QDBusConnection &bus)
        : m_bus(bus)
    {
        for (const char *name : {"VerifyStatus", "EnrollStatus"}) {
            m_bus.connect(service, devicePath, deviceInterface, QLatin1String(name), this,
                SLOT(onStatus(QDBusMessage)));
        }
        m_clock.start();
    }

    // Returns false when the run has to stop: an unknown step, a failed ruid, or a wait or flood
    // that ran out of time. A D-Bus error reply is not such a failure; it is printed as the answer
    // and the next step follows.
    bool step(const QString &step)
    {
        // Whatever follows the method name is an argument, empty ones included: "call:Release"
        // passes none, while "call:Claim:" splits into "call", "Claim" and "" and passes one empty
        // string. An argument cannot itself contain a colon.
        const QStringList parts = step.split(QLatin1Char(':'));
        const QString kind = parts.value(0);
        if (kind == QLatin1String("name")) {
            say(QStringLiteral("name ") + m_bus.baseService());
        } else if (kind == QLatin1String("watch")) {
            m_bus.connect(service, devicePath, deviceInterface,
                QStringLiteral("VerifyFingerSelected"), this, SLOT(onSeen(QDBusMessage)));
            m_bus.connect(service, devicePath, QStringLiteral("org.freedesktop.DBus.Properties"),
                QStringLiteral("PropertiesChanged"), this, SLOT(onSeen(QDBusMessage)));
        } else if (kind == QLatin1String("ruid")) {
            // The -1 leaves the effective uid as it is. The bus connection was made before this
            // step and stays in use.
            if (setreuid(uid_t(parts.value(1).toUInt()), uid_t(-1)) != 0) {
                say(QStringLiteral("ruid failed"));
                return false;
            }
            say(QStringLiteral("ruid ") + parts.value(1));
        } else if (kind == QLatin1String("settle")) {
            // Delivers the queued signals to the slots without waiting for new ones.
            QCoreApplication::processEvents();
        } else if (kind == QLatin1String("clock")) {
            say(QStringLiteral("clock %1").arg(m_clock.elapsed()));
        } else if (kind == QLatin1String("ready")) {
            say(QStringLiteral("ready"));
        } else if (kind == QLatin1String("call")) {
            call(parts.value(1), parts.mid(2));
        } else if (kind == QLatin1String("get")) {
            say(parts.value(1) + QLatin1Char(' ') + text(property(parts.value(1))));
        } else if (kind == QLatin1String("wait")) {
            return wait(parts.value(1) == QLatin1String("enroll"));
        } else if (kind == QLatin1String("flood")) {
            return flood(parts.value(1).toInt(), parts.value(2), parts.mid(3));
        } else if (kind == QLatin1String("hold")) {
            hold();
        } else {
            say(QStringLiteral("unknown step ") + step);
            return false;
        }
        return true;
    }

private Q_SLOTS:
    // Prints a status and keeps the two things wait() needs: the count of passed stages and the
    // end of its loop.
    void onStatus(const QDBusMessage &message)
    {
        const QString result = message.arguments().value(0).toString();
        const bool done = message.arguments().value(1).toBool();
        say(QStringLiteral("%1 %2 %3")
                .arg(message.member(), result,
                    done ? QStringLiteral("done") : QStringLiteral("more")));
        if (result == QLatin1String("enroll-stage-passed"))
            ++m_stagesPassed;
        // Has an effect only while wait() runs its loop. A final status already delivered by an
        // earlier settle or flood is not remembered, and a later wait would not end on it.
        if (done)
            m_done.quit();
    }

    void onSeen(const QDBusMessage &message)
    {
        QStringList arguments;
        if (message.member() == QLatin1String("PropertiesChanged")) {
            // The arguments of PropertiesChanged are the interface, the changed values and the
            // invalidated names; the second is printed, in the map's key order.
            const QVariantMap changed
                = qdbus_cast<QVariantMap>(message.arguments().value(1).value<QDBusArgument>());
            for (auto it = changed.cbegin(); it != changed.cend(); ++it)
                arguments << it.key() + QLatin1Char('=') + text(it.value());
        } else {
            for (const QVariant &argument : message.arguments())
                arguments << text(argument);
        }
        say(QStringLiteral("seen ") + message.member() + QLatin1Char(' ')
            + arguments.join(QLatin1Char(' ')));
    }

private:
    // Reads a device property with a blocking call. On failure the error name is returned in place
    // of the value, so "get" prints it where the value would stand.
    QVariant property(const QString &name)
    {
        QDBusMessage get = QDBusMessage::createMethodCall(service, devicePath,
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << deviceInterface << name;
        const QDBusMessage reply = m_bus.call(get, QDBus::Block, 120000);
        return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0)
                                                          : QVariant(reply.errorName());
    }

    // Builds the call for either object of the service, with every argument sent as a string.
    static QDBusMessage methodCall(const QString &method, const QStringList &arguments)
    {
        // The method's name picks the object: GetDefaultDevice goes to the manager, Claim or
        // VerifyStart to the device.
        const bool manager = method.startsWith(QLatin1String("Get"));
        QDBusMessage message = QDBusMessage::createMethodCall(service,
            manager ? QStringLiteral("/net/reactivated/Fprint/Manager") : devicePath,
            manager ? QStringLiteral("net.reactivated.Fprint.Manager") : deviceInterface, method);
        for (const QString &argument : arguments)
            message << argument;
        return message;
    }

    // Sends all calls before it handles any answer, so that they are pending together; the answers
    // are printed in the order they come in, which need not be the order of sending. Returns false
    // if they are not all in after 60 s.
    bool flood(int count, const QString &method, const QStringList &arguments)
    {
        int answered = 0;
        QEventLoop loop;
        for (int i = 0; i < count; ++i) {
            auto *watcher = new QDBusPendingCallWatcher(
                m_bus.asyncCall(methodCall(method, arguments), 120000), this);
            // The loop is the connection's context: once it is destroyed, an answer that comes
            // after the timeout no longer runs this lambda, which refers to local variables.
            connect(watcher, &QDBusPendingCallWatcher::finished, &loop,
                [&](QDBusPendingCallWatcher *reply) {
                    reply->deleteLater();
                    say(reply->isError() ? QStringLiteral("reply ") + reply->error().name()
                                         : QStringLiteral("reply ok"));
                    // Errors count as answers too, so a flood of refused calls also ends here.
                    if (++answered == count)
                        loop.quit();
                });
        }
        QTimer::singleShot(60000, &loop, [&loop] { loop.exit(1); });
        return loop.exec() == 0;
    }

    // Makes one blocking call, prints its outcome, and for two methods updates the state that
    // wait() reports from. Of several results only the first is printed.
    void call(const QString &method, const QStringList &arguments)
    {
        // Two minutes rather than the D-Bus default, which is about 25 s, so a slow answer is not
        // reported as a timeout error.
        const QDBusMessage reply = m_bus.call(methodCall(method, arguments), QDBus::Block, 120000);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            say(method + QLatin1Char(' ') + reply.errorName());
            return;
        }
        QString line = method + QStringLiteral(" ok");
        if (!reply.arguments().isEmpty())
            line += QLatin1Char(' ') + text(reply.arguments().value(0));
        say(line);
        // Read after a successful Claim, for the "of STAGES" part of a later wait:enroll. The
        // property comes wrapped in a variant, hence the two steps to the number.
        if (method == QLatin1String("Claim"))
            m_stages = property(QStringLiteral("num-enroll-stages"))
                           .value<QDBusVariant>()
                           .variant()
                           .toInt();
        // Statuses that arrived during the call are still queued, so resetting after the reply
        // does not lose a stage of the new enrollment.
        if (method == QLatin1String("EnrollStart"))
            m_stagesPassed = 0;
    }

    // Runs the event loop until onStatus() sees a final status of either kind; the enroll flag
    // merely adds the stage summary. With three passed stages of five it prints "stages 3 of 5".
    bool wait(bool enroll)
    {
        QTimer::singleShot(30000, &m_done, [this] { m_done.exit(1); });
        if (m_done.exec() != 0) {
            say(QStringLiteral("timed out"));
            return false;
        }
        if (enroll)
            say(QStringLiteral("stages %1 of %2").arg(m_stagesPassed).arg(m_stages));
        return true;
    }

    // Keeps the process, and with it its bus connection and any claim tied to that, until standard
    // input is closed. Signals are still delivered and printed meanwhile.
    void hold()
    {
        QEventLoop loop;
        QSocketNotifier input(0, QSocketNotifier::Read);
        connect(&input, &QSocketNotifier::activated, &loop, [&loop] {
            char buffer[64];
            // Bytes sent to the input are discarded; a read of nothing means its end.
            if (std::fread(buffer, 1, 1, stdin) == 0)
                loop.quit();
        });
        loop.exec();
    }

    QDBusConnection m_bus;
    // A member rather than a local of wait(), because onStatus() has to end it.
    QEventLoop m_done;
    QElapsedTimer m_clock;
    int m_stagesPassed = 0;
    // Stays -1 until a Claim has succeeded, so a summary without one reads "of -1".
    int m_stages = -1;
};

} // namespace

// The exit status tells how far it came: 0 when every step was carried out, 1 when a step stopped
// the run, 2 when there was no system bus. The test picks the bus through DBUS_SYSTEM_BUS_ADDRESS.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        say(QStringLiteral("no bus: ") + bus.lastError().message());
        return 2;
    }
    Caller caller(bus);
    const QStringList steps = app.arguments().mid(1);
    for (const QString &step : steps) {
        if (!caller.step(step))
            return 1;
    }
    return 0;
}

#include "fprintcaller.moc"
