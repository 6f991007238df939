// Random calls over the bus: the nine methods, the Properties and
// Introspectable interfaces, right and wrong signatures, hostile names, with
// the simulated library reporting at random moments in between. Afterwards
// the daemon still answers, every error was one it or the bus defines,
// nothing outside the id directories changed, templates it was not asked to
// touch are intact, and its memory did not grow after warm-up.
//
// GOODIX_BUSFUZZ_SEED and GOODIX_BUSFUZZ_CALLS override the seed and the
// number of calls (default 20000).
#include "envnumber.h"
#include "expectedtexts.h"
#include "filetree.h"
#include "servicefixture.h"

#include <QCryptographicHash>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <functional>
#include <random>

#ifdef GOODIX_SANITIZED
// This flag changes one thing: the VmRSS comparison at the end is skipped. The calls, the file
// tree checks and the check that VmRSS can be read at all stay the same in both builds.
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

namespace {

const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString introspectableInterface = QStringLiteral("org.freedesktop.DBus.Introspectable");

// The replies each method of the service may give besides a normal one.
const QMap<QString, QStringList> serviceErrors {
    {QStringLiteral("Claim"), {expected::claimHeldElsewhere}},
    {QStringLiteral("Enroll"), {expected::enrollForAnotherId}},
    {QStringLiteral("RenameFinger"), {expected::renameUnknownFinger, expected::renameFailed}},
    {QStringLiteral("DeleteFinger"), {expected::deleteFingerFailed}},
    {QStringLiteral("DeleteAllFingers"), {expected::deleteAllFailed}},
    {QStringLiteral("StopEnroll"), {}},
    {QStringLiteral("StopVerify"), {}},
    {QStringLiteral("Verify"), {}},
    {QStringLiteral("ListFingers"), {}},
};

// callService() compares the arguments of a call with this table to decide which errors are
// allowed. It must hold the same methods as serviceErrors: for a method that is not here the
// caller's own opinion stands. An empty signature stands for a method without arguments.
const QMap<QString, QString> serviceSignatures {
    {QStringLiteral("Claim"), QStringLiteral("sb")},
    {QStringLiteral("Enroll"), QStringLiteral("ss")},
    {QStringLiteral("RenameFinger"), QStringLiteral("sss")},
    {QStringLiteral("DeleteFinger"), QStringLiteral("ss")},
    {QStringLiteral("DeleteAllFingers"), QStringLiteral("s")},
    {QStringLiteral("StopEnroll"), QString()},
    {QStringLiteral("StopVerify"), QString()},
    {QStringLiteral("Verify"), QStringLiteral("s")},
    {QStringLiteral("ListFingers"), QStringLiteral("s")},
};

// The D-Bus signature the arguments are sent with.
QString signatureOf(const QVariantList &arguments)
{
    // The table above uses strings and booleans alone, so any other type becomes '?', which no
    // entry contains. {"alice", true} gives "sb", {"alice", 3} gives "s?", and an empty list gives
    // the empty signature.
    QString signature;
    for (const QVariant &argument : arguments) {
        switch (argument.userType()) {
        case QMetaType::QString:
            signature += QLatin1Char('s');
            break;
        case QMetaType::Bool:
            signature += QLatin1Char('b');
            break;
        default:
            signature += QLatin1Char('?');
            break;
        }
    }
    return signature;
}

// The bus's and QtDBus's own refusals of a call that does not fit.
const QStringList busErrors {
    QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
    QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
    QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
    QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"),
    QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
    QStringLiteral("org.freedesktop.DBus.Error.InvalidSignature"),
    QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"),
};

// Ids and fingers laid out before the run. "keeper" is never named by a
// call: its templates must come through byte for byte.
const QStringList ids {QStringLiteral("alice"), QStringLiteral("bob"), QStringLiteral("stray")};
// "kept" exists only under keeper, so a call for alice or bob with that finger should find
// nothing, and must not find keeper's file.
const QStringList fingers {QStringLiteral("thumb"), QStringLiteral("index"), QStringLiteral("ring"),
    QStringLiteral("kept")};
// The order matters: the run lays out the first three entries again from time to time with
// layout.mid(0, 3). An entry put before them would push bob/ring out of that, and keeper's must
// stay out, or damage to them would be repaired unseen.
const QStringList layout {QStringLiteral("alice/thumb=alice thumb"),
    QStringLiteral("alice/index=alice index"), QStringLiteral("bob/ring=bob ring"),
    QStringLiteral("keeper/kept=keeper kept"), QStringLiteral("keeper/thumb=keeper thumb"),
    QStringLiteral("stray=a file where an id directory could be")};

QStringList hostileValues()
{
    // Path tricks come first, then white space, control characters, shell and format syntax,
    // Unicode oddities and lone surrogates, and lengths last. Those sit around 255 bytes: 255 and
    // 256 letters, and 128 characters that take two bytes each in UTF-8, so 256 bytes although the
    // character count looks harmless.
    QStringList values {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a/b"),
        QStringLiteral("../../x"), QStringLiteral("/abs"), QStringLiteral("/"),
        QStringLiteral("//"), QStringLiteral("./thumb"), QStringLiteral("alice/.."),
        QStringLiteral("alice/"), QStringLiteral("../keeper"), QStringLiteral("../keeper/kept"),
        QStringLiteral("..\\.."), QStringLiteral(" "), QStringLiteral("\t"), QStringLiteral("\n"),
        QStringLiteral("thumb\n"), QStringLiteral("\r\n"), QStringLiteral("\x01\x02\x1b[31m"),
        QStringLiteral("\x7f"), QStringLiteral("-rf"), QStringLiteral("*"),
        QStringLiteral("%s%n%x"), QStringLiteral("$(touch x)"), QStringLiteral("\"quoted\""),
        QStringLiteral("\u6307\u7eb9"), QStringLiteral("\U0001F44D"), QStringLiteral("\u202Eevil"),
        QStringLiteral("e\u0301"), QStringLiteral("\u200D"), QStringLiteral("\uFEFF"),
        QStringLiteral("\uFFFD"), QStringLiteral("\u00FF"), QString(QChar(0xD800)),
        QString(QChar(0xDFFF)) + QStringLiteral("x"), QString(255, QLatin1Char('a')),
        QString(256, QLatin1Char('a')), QString(128, QChar(0x00E9)),
        QString(4096, QLatin1Char('b')), QStringLiteral("../").repeated(100) + QStringLiteral("x"),
        QStringLiteral("a/").repeated(200)};
    return values;
}

// A call made, to be checked when its reply comes.
struct Sent
{
    // The label also selects the entry of serviceErrors that check() allows.
    QString label; // the method name
    // False for Properties, Introspectable and invented names; their errors are looked up in
    // busErrors whatever rightSignature says.
    bool serviceMethod;
    bool rightSignature;
    // Kept after sending because check() reads the id, and for Claim the flag, out of them once
    // the reply is known.
    QVariantList arguments;
    QDBusPendingCall call;
};

// Draws calls and simulator commands from one random engine, sends them in batches and judges the
// replies. The counters are public for the report at the end of the test, and failure is filled
// when run() returns false.
class Fuzzer
{
public:
    Fuzzer(quint64 seed, QDBusConnection connection, const SimulatorControl &simulator)
        : m_random(seed)
        , m_connection(connection)
        , m_simulator(simulator)
        , m_hostile(hostileValues())
    { }

    // Runs `count` calls in batches; false with a message on the first
    // reply or simulator answer that is not allowed.
    bool run(int count, const std::function<void(int)> &progress);

    // Counts by method name, wrong signatures under a key of their own. The sum over all keys must
    // equal the number of calls asked for.
    QMap<QString, int> calls;
    QMap<QString, int> outcomes;
    QMap<QString, int> simulatorCommands;
    // MD5 sums of the strings text() made, before a caller shortens them.
    QSet<QByteArray> distinctValues;
    QString failure;

private:
    // Gives 0 to n - 1, so n must be at least 1. Every draw moves the shared engine on: a draw
    // added or removed anywhere changes all later calls of a given seed.
    int below(int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(m_random)); }
    bool chance(double p) { return std::bernoulli_distribution(p)(m_random); }

    QString text();
    // The id that holds the claim, as far as the replies tell, comes up
    // often: without it the claim would stay with some odd id for good.
    QString idText()
    {
        // A null holder means that no claim is known. With one known, a quarter of the ids are the
        // holder, and the rest is split evenly between the known ids and text(). The holder is
        // updated when replies are checked, so within a batch it is the one the previous batch
        // left.
        if (!m_holder.isNull() && chance(0.25))
            return m_holder;
        return chance(0.5) ? ids.at(below(ids.size())) : text();
    }
    QString fingerText() { return chance(0.5) ? fingers.at(below(fingers.size())) : text(); }
    QVariant wrongValue();
    Sent send();
    Sent callService(
        const QString &method, const QVariantList &arguments, bool right, const QString &interface);
    QString simulatorCommand();
    bool check(Sent &sent);

    std::mt19937_64 m_random;
    QDBusConnection m_connection;
    // Held by reference: the simulator control has to outlive the fuzzer.
    const SimulatorControl &m_simulator;
    const QStringList m_hostile;
    // Inline reports asked for since the last reset; simulatorCommand() stops at four.
    int m_inlineQueued = 0;
    // Follows the normal replies to Claim and Enroll in check(); null while nobody is known to
    // hold the claim.
    QString m_holder;
};

// Of twenty draws, on average one is a huge string, three are random characters, three are joined
// pieces and thirteen come straight from the hostile list.
QString Fuzzer::text()
{
    QString value;
    switch (below(20)) {
    case 0: {
        // Rarely: far beyond any name limit, up to 1 MiB.
        const int sizes[] {65536, 1 << 20};
        // One lower-case letter repeated, so characters and UTF-8 bytes are the same number: 65536
        // or 1048576.
        value = QString(sizes[below(2)], QChar(0x61 + below(26)));
        break;
    }
    case 1:
    case 2:
    case 3: {
        // Random code points, control characters and surrogates included
        // (NUL aside: a bus string cannot hold it).
        const int length = 1 + below(300);
        for (int i = 0; i < length; ++i) {
            // The ranges are the characters that take one, two and three bytes in UTF-8. Choosing
            // the range first gives each a third of the draws; over the whole span at once, ASCII
            // would hardly come up. For the first range below(127) gives 0 to 126, so the
            // character is 1 to 127.
            const int ranges[][2] {{1, 0x7f}, {0x80, 0x7ff}, {0x800, 0xffff}};
            const auto *range = ranges[below(3)];
            value.append(QChar(range[0] + below(range[1] - range[0] + 1)));
        }
        break;
    }
    case 4:
    case 5:
    case 6: {
        // Pieces of known and hostile names joined.
        const int pieces = 1 + below(3);
        const QStringList joints {QString(), QStringLiteral("/"), QStringLiteral("."),
            QStringLiteral(".."), QStringLiteral("\n")};
        for (int i = 0; i < pieces; ++i) {
            // Half of the pieces are hostile, a quarter ids and a quarter fingers. The joint goes
            // in front of each piece, the first included, so a value can begin with "/" or "..".
            // With pieces cut to 300 characters, three of them make at most 906.
            const QStringList &pool = chance(0.5) ? m_hostile : (chance(0.5) ? ids : fingers);
            value += joints.at(below(joints.size())) + pool.at(below(pool.size())).left(300);
        }
        break;
    }
    default:
        value = m_hostile.at(below(m_hostile.size()));
        break;
    }
    // A hash of 16 bytes is kept instead of the value, which may be 1 MiB. It is taken over the
    // UTF-16 units as they are, so that lone surrogates are not altered by a conversion first.
    distinctValues.insert(QCryptographicHash::hash(
        QByteArray(reinterpret_cast<const char *>(value.utf16()), value.size() * 2),
        QCryptographicHash::Md5));
    return value;
}

// The values are wrong by chance, not by construction: a boolean or a string may be just what the
// method takes. callService() therefore works out the signature again.
QVariant Fuzzer::wrongValue()
{
    switch (below(9)) {
    case 0:
        // Keeps 32 of the 64 random bits, so negative numbers come up as often as positive ones.
        return int(m_random());
    case 1:
        return uint(m_random());
    case 2:
        return chance(0.5);
    case 3:
        return double(m_random()) / 3.0;
    case 4:
        return QStringList {text(), text()};
    case 5:
        return text().toUtf8().left(1000);
    case 6:
        // A fixed, well-formed path: QtDBus would not send a message with a malformed one.
        return QVariant::fromValue(QDBusObjectPath(QStringLiteral("/finger/x")));
    case 7:
        return QVariant::fromValue(QDBusVariant(text()));
    default:
        return text();
    }
}

// For the nine service methods the caller's `right` is replaced by what the arguments and the
// interface really are. StopVerify drawn with no arguments on the service's interface counts as
// right, on org.example.Other as wrong. A call without an interface is right too, as D-Bus allows
// leaving it out. For other methods `right` stays as given.
Sent Fuzzer::callService(
    const QString &method, const QVariantList &arguments, bool right, const QString &interface)
{
    // A wrong signature drawn at random may happen to be the right one.
    if (serviceSignatures.contains(method))
        right = signatureOf(arguments) == serviceSignatures.value(method)
            && (interface.isEmpty() || interface == ServiceProcess::interfaceName);
    QDBusMessage message = QDBusMessage::createMethodCall(
        ServiceProcess::serviceName, ServiceProcess::objectPath, interface, method);
    message.setArguments(arguments);
    ++calls[method + (right ? QString() : QStringLiteral(" (wrong signature)"))];
    // Does not wait: the reply is collected in check(). After 60 seconds without one the call ends
    // in an error, which no list allows, so a daemon that hangs fails the run.
    return Sent {method, serviceErrors.contains(method), right, arguments,
        m_connection.asyncCall(message, 60000)};
}

// Of a hundred calls about 80 go to the service with the right types, 8 are malformed or misnamed,
// 9 go to Properties and 3 to Introspectable.
Sent Fuzzer::send()
{
    const QString service = ServiceProcess::interfaceName;
    const int pick = below(100);
    if (pick < 80) {
        // Right signatures, with the interface named or left out.
        const QString interface = chance(0.9) ? service : QString();
        // QMap returns its keys sorted, so the same draw picks the same method in every run.
        const QStringList methods = serviceErrors.keys();
        const QString method = methods.at(below(methods.size()));
        QVariantList arguments;
        if (method == QLatin1String("Claim"))
            arguments = {idText(), chance(0.6)};
        else if (method == QLatin1String("Enroll"))
            arguments = {idText(), fingerText()};
        else if (method == QLatin1String("Verify"))
            arguments = {fingerText()};
        else if (method == QLatin1String("DeleteFinger"))
            arguments = {idText(), fingerText()};
        else if (method == QLatin1String("DeleteAllFingers")
            || method == QLatin1String("ListFingers"))
            arguments = {idText()};
        else if (method == QLatin1String("RenameFinger"))
            arguments = {idText(), fingerText(), fingerText()};
        return callService(method, arguments, true, interface);
    }
    if (pick < 88) {
        // Wrong signatures, or names the interface does not have.
        QStringList methods = serviceErrors.keys();
        // "Claimed" and "enroll" are near misses: D-Bus compares member names exactly, letter case
        // included.
        methods << QStringLiteral("Claimed") << QStringLiteral("enroll") << text().left(200);
        QString method = methods.at(below(methods.size()));
        // A member name the bus accepts: an empty or odd one is refused
        // before it leaves this process.
        static const QRegularExpression memberName(
            QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z_][A-Za-z0-9_]{0,254}")));
        if (!memberName.match(method).hasMatch())
            method = QStringLiteral("NoSuchMethod");
        QVariantList arguments;
        // None to four arguments; with none, the methods that take no arguments are called
        // correctly.
        const int count = below(5);
        for (int i = 0; i < count; ++i)
            arguments << wrongValue();
        const QString interface = chance(0.8) ? service : QStringLiteral("org.example.Other");
        return callService(method, arguments, false, interface);
    }
    if (pick < 97) {
        const QStringList names {QStringLiteral("State"), QStringLiteral("Name"),
            QStringLiteral("Type"), QStringLiteral("Capability"), QStringLiteral("ClaimedId"),
            QStringLiteral("AccountNaming"), QStringLiteral("Missing")};
        const QStringList interfaces {service, QString(), QStringLiteral("org.example.Other")};
        const QString interface = interfaces.at(below(interfaces.size()));
        const QString name = chance(0.9) ? names.at(below(names.size())) : text();
        // Get, GetAll and Set are not in serviceErrors, so check() allows them a normal reply or
        // one of busErrors. The flag given here decides just the key they are counted under.
        switch (below(4)) {
        case 0:
            return callService(QStringLiteral("Get"), {interface, name}, true, propertiesInterface);
        case 1:
            return callService(QStringLiteral("GetAll"), {interface}, true, propertiesInterface);
        case 2:
            return callService(QStringLiteral("Set"),
                {interface, name, QVariant::fromValue(QDBusVariant(wrongValue()))}, true,
                propertiesInterface);
        default:
            // Get needs an interface and a property name, so a single argument is wrong whatever
            // its type.
            return callService(QStringLiteral("Get"), {wrongValue()}, false, propertiesInterface);
        }
    }
    if (chance(0.8))
        return callService(QStringLiteral("Introspect"), {}, true, introspectableInterface);
    return callService(
        QStringLiteral("Introspect"), {wrongValue()}, false, introspectableInterface);
}

// Gives one command line: out of a hundred about 35 report, 25 late, 20 burst, 15 touch and 5
// reset.
QString Fuzzer::simulatorCommand()
{
    const QString kind = chance(0.6) ? QStringLiteral("enroll") : QStringLiteral("identify");
    // The value 3 stands three times to come up in 3 of 11 draws; the last two are far outside the
    // others, one of them the largest int.
    const int results[] {0, 1, 2, 3, 3, 3, 4, 104, 105, -1, 2147483647};
    const int result = results[below(int(sizeof results / sizeof *results))];
    const quint32 value = chance(0.8) ? quint32(below(301)) : quint32(m_random());
    const int pick = below(100);
    if (pick < 35) {
        QString line = QStringLiteral("report %1 %2 %3").arg(kind).arg(result).arg(value);
        // The cut is made in bytes, so it can split a character and leave invalid UTF-8 at the
        // end. That is why the text is escaped as bytes and not as a string.
        if (chance(0.3))
            line += QStringLiteral(" text=")
                + QString::fromLatin1(SimulatorControl::escape(text().toUtf8().left(256)));
        if (chance(0.2))
            line += QStringLiteral(" type=%1").arg(below(256));
        // Inline reports nest in the daemon's stack: a few at a time.
        if (m_inlineQueued < 4 && chance(0.1)) {
            line += QStringLiteral(" inline");
            ++m_inlineQueued;
        }
        return line;
    }
    if (pick < 60)
        return QStringLiteral("late %1 %2 %3").arg(kind).arg(result).arg(value);
    if (pick < 80) {
        return QStringLiteral("burst %1 %2 %3 %4 threads=%5")
            .arg(kind)
            .arg(1 + below(40))
            .arg(result)
            .arg(value)
            .arg(1 + below(4));
    }
    if (pick < 95) {
        return QStringLiteral("touch %1%2")
            .arg(chance(0.5) ? QStringLiteral("alice-thumb") : QStringLiteral("bob-ring"),
                chance(0.2) ? QStringLiteral(" poor") : QString());
    }
    m_inlineQueued = 0;
    return QStringLiteral("reset");
}

// Waits for one reply and decides whether it is allowed. A normal reply passes for any call, a
// malformed one too; the lists restrict errors alone.
bool Fuzzer::check(Sent &sent)
{
    sent.call.waitForFinished();
    if (!sent.call.isError()) {
        ++outcomes[QStringLiteral("normal reply")];
        // An accepted Enroll counts as taking the claim for its id. Claim with true sets the
        // holder, with false clears it. Replies are checked in the order of sending, so the last
        // accepted call decides.
        if (sent.rightSignature && sent.label == QLatin1String("Enroll"))
            m_holder = sent.arguments.value(0).toString();
        if (sent.rightSignature && sent.label == QLatin1String("Claim"))
            m_holder
                = sent.arguments.value(1).toBool() ? sent.arguments.value(0).toString() : QString();
        return true;
    }
    const QDBusError error = sent.call.error();
    const QString name = error.name();
    // A correct call to the service may fail only with AccessDenied and a text listed for that
    // method. A bus error such as UnknownMethod is a failure here, and for StopEnroll, whose list
    // is empty, so is every error.
    if (sent.serviceMethod && sent.rightSignature) {
        if (error.type() == QDBusError::AccessDenied
            && serviceErrors.value(sent.label).contains(error.message())) {
            ++outcomes[error.message()];
            return true;
        }
    } else if (busErrors.contains(name)) {
        ++outcomes[name];
        return true;
    }
    failure = QStringLiteral("%1%2: %3: %4")
                  .arg(sent.label,
                      sent.rightSignature ? QString() : QStringLiteral(" (wrong signature)"), name,
                      error.message());
    return false;
}

// Sends a batch without reading replies, then checks them all, so up to 32 calls are open at the
// daemon at once. Stops at the first thing not allowed.
bool Fuzzer::run(int count, const std::function<void(int)> &progress)
{
    int done = 0;
    while (done < count) {
        // The last batch is cut to what is left: at 19990 of 20000 it has at most 10 calls.
        const int window = std::min(1 + below(32), count - done);
        std::vector<Sent> batch;
        // Half of the batches get a simulator command, sent right after the call at this index; -1
        // matches no index.
        const int commandAt = chance(0.5) ? below(window) : -1;
        for (int i = 0; i < window; ++i) {
            batch.push_back(send());
            if (i == commandAt) {
                // While calls are in flight: the library reports now.
                const QString line = simulatorCommand();
                const QString reply = m_simulator.command(line);
                ++simulatorCommands[line.section(QLatin1Char(' '), 0, 0)];
                // "error no ..." is accepted because the commands are drawn blindly and may ask
                // for something that does not apply at the moment.
                if (!reply.startsWith(QLatin1String("ok"))
                    && !reply.startsWith(QLatin1String("error no "))) {
                    failure = line.left(200) + QStringLiteral(": ") + reply;
                    return false;
                }
            }
        }
        for (Sent &sent : batch) {
            if (!check(sent))
                return false;
        }
        const int before = done;
        done += window;
        // Reports every number, not just the batch's end, so that the caller's tests for exact
        // multiples are never jumped over. From 490 with a batch of 20 it gives 491 to 510, and
        // 500 is among them, though all 510 calls are done by then.
        for (int mark = before + 1; mark <= done; ++mark)
            progress(mark);
    }
    return true;
}

} // namespace

class TestBusFuzz : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void randomCalls();

private:
    ServiceFixture m_fixture;
};

void TestBusFuzz::initTestCase()
{
    QVERIFY2(m_fixture.startBus(), qPrintable(m_fixture.errorString()));
}

// Also runs when a check has left the test early, so the daemon does not outlive a failure.
void TestBusFuzz::cleanup()
{
    m_fixture.stop();
}

void TestBusFuzz::randomCalls()
{
    const quint64 seed = quint64(envNumber("GOODIX_BUSFUZZ_SEED", 20240611));
    const int count = int(envNumber("GOODIX_BUSFUZZ_CALLS", 20000));
    qInfo("seed %llu, %d calls (GOODIX_BUSFUZZ_SEED, GOODIX_BUSFUZZ_CALLS)", seed, count);

    ServiceProcess &service = m_fixture.service();
    QVERIFY(FileTree::make(service.root(), layout));
    // glibc raises its mmap threshold to the largest block freed and keeps
    // freed heap pages: a 1 MiB message would leave its high-water mark in
    // VmRSS for good. With the threshold fixed (for the daemon only), VmRSS
    // follows what the daemon holds.
    const QByteArray tunables = qgetenv("GLIBC_TUNABLES");
    // glibc reads this variable when a process starts, so it has to be set before the daemon is
    // started and has no effect on this process.
    qputenv(
        "GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=65536:glibc.malloc.trim_threshold=131072");
    // The result is checked only after the environment is restored, since a failing check returns
    // at once.
    const bool started = m_fixture.start();
    // A null value means the variable was not set before, so it is removed instead of being left
    // empty.
    if (tunables.isNull())
        qunsetenv("GLIBC_TUNABLES");
    else
        qputenv("GLIBC_TUNABLES", tunables);
    QVERIFY2(started, qPrintable(m_fixture.errorString()));
    // Decoys where an escaping name would land: beside the root in the
    // daemon's /var/lib, and beside the root's folder on the test side.
    QVERIFY(FileTree::make(service.varLib(),
        {QStringLiteral("thumb=beside the root"), QStringLiteral("x/thumb=beside too"),
            QStringLiteral("keeper/kept=decoy")}));
    const QString folder = QFileInfo(service.root()).path();
    QVERIFY(FileTree::make(folder,
        {QStringLiteral("thumb=beside, test side"),
            QStringLiteral("x/thumb=beside, test side too")}));

    // Snapshot of everything beside the root on both sides. The prefixes keep equal names apart:
    // both sides have a "thumb".
    const auto outsideRoot = [&] {
        QMap<QString, QString> entries;
        const QMap<QString, QString> daemonSide = FileTree::entries(service.varLib());
        for (auto it = daemonSide.begin(); it != daemonSide.end(); ++it) {
            // Compared with the slash, so that a new neighbour such as "goodix2" is still noticed.
            if (it.key() != QLatin1String("goodix")
                && !it.key().startsWith(QLatin1String("goodix/")))
                entries.insert(QStringLiteral("daemon: ") + it.key(), it.value());
        }
        const QMap<QString, QString> testSide = FileTree::entries(folder);
        for (auto it = testSide.begin(); it != testSide.end(); ++it) {
            const QString first = it.key().section(QLatin1Char('/'), 0, 0);
            if (first != QLatin1String("root") && first != QLatin1String("sim")
                && first != QLatin1String("log"))
                entries.insert(QStringLiteral("test: ") + it.key(), it.value());
        }
        return entries;
    };
    const QMap<QString, QString> outsideBefore = outsideRoot();
    const QMap<QString, QString> rootBefore = FileTree::entries(service.root());
    // Make sure the snapshot sees the decoys on both sides; two empty snapshots would compare
    // equal and prove nothing.
    QVERIFY(outsideBefore.contains(QStringLiteral("daemon: keeper/kept")));
    QVERIFY(outsideBefore.contains(QStringLiteral("test: x/thumb")));

    SimulatorControl &simulator = m_fixture.simulator();
    QDBusConnection connection = m_fixture.bus().connect(QStringLiteral("fuzzer"));
    Fuzzer fuzzer(seed, connection, simulator);
    // With 20000 calls this is call 4000. The count must be at least 5: progress starts at 1, so a
    // mark of 0 is never reached and rssWarm stays -1.
    const int warmUp = count / 5;
    qint64 rssWarm = -1;
    qint64 rssPeak = 0;
    QElapsedTimer timer;
    timer.start();
    const bool ran = fuzzer.run(count, [&](int done) {
        // The peak is printed for information; no check uses it.
        if (done % 500 == 0)
            rssPeak = std::max(rssPeak, service.residentKiB());
        if (done == warmUp)
            rssWarm = service.residentKiB();
        // Lay the known fingers out again now and then: the run deletes them.
        if (done % 200 == 0)
            FileTree::make(service.root(), layout.mid(0, 3));
    });
    QVERIFY2(ran, qPrintable(fuzzer.failure));
    const qint64 elapsed = timer.elapsed();

    // Quiet: no report left to come, then one round trip.
    QVERIFY_SIMULATOR(simulator, QStringLiteral("reset"));
    QDBusMessage list = QDBusMessage::createMethodCall(ServiceProcess::serviceName,
        ServiceProcess::objectPath, ServiceProcess::interfaceName, QStringLiteral("ListFingers"));
    list.setArguments({QStringLiteral("keeper")});
    const QDBusMessage listed = connection.call(list);
    QCOMPARE(listed.type(), QDBusMessage::ReplyMessage);
    // Asks for the id no call named: this shows both that the daemon still answers and that it
    // still sees both templates.
    QCOMPARE(listed.arguments().value(0).toStringList(),
        (QStringList {QStringLiteral("kept"), QStringLiteral("thumb")}));
    QVERIFY(service.isRunning());
    const qint64 rssEnd = service.residentKiB();

    int values = 0;
    for (int n : qAsConst(fuzzer.calls))
        values += n;
    qInfo("%d calls in %lld ms, %d distinct hostile values", values, elapsed,
        int(fuzzer.distinctValues.size()));
    for (auto it = fuzzer.calls.begin(); it != fuzzer.calls.end(); ++it)
        qInfo("  call %s: %d", qPrintable(it.key()), it.value());
    for (auto it = fuzzer.outcomes.begin(); it != fuzzer.outcomes.end(); ++it)
        qInfo("  outcome %s: %d", qPrintable(it.key()), it.value());
    for (auto it = fuzzer.simulatorCommands.begin(); it != fuzzer.simulatorCommands.end(); ++it)
        qInfo("  simulator %s: %d", qPrintable(it.key()), it.value());
    qInfo("VmRSS after warm-up %lld KiB, peak sampled %lld KiB, at the end %lld KiB", rssWarm,
        rssPeak, rssEnd);
    // Each call is counted once in callService(), so a difference means calls were lost or sent
    // twice.
    QCOMPARE(values, count);

    // Nothing outside the root changed.
    const QMap<QString, QString> outsideAfter = outsideRoot();
    QVERIFY2(outsideAfter == outsideBefore,
        qPrintable(
            FileTree::changes(FileTree::lines(outsideBefore), FileTree::lines(outsideAfter))));
    // In the root: what was there keeps its kind, the file in an id
    // directory's place and the untouched id are as they were; anything new
    // is an id directory or a template file in one.
    const QMap<QString, QString> rootAfter = FileTree::entries(service.root());
    // Picks the entries that must not change: whatever lies directly in the root, and all below
    // keeper/. "stray" and "keeper/kept" are in, "alice/thumb" is not, as calls may delete or
    // rename it.
    const auto kept = [](const QMap<QString, QString> &entries) {
        QMap<QString, QString> subset;
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (!it.key().contains(QLatin1Char('/'))
                || it.key().startsWith(QLatin1String("keeper/")))
                subset.insert(it.key(), it.value());
        }
        return subset;
    };
    // A missing key gives an empty string, which differs from any recorded value. So an id
    // directory that vanished fails here as well, even if all its fingers were deleted.
    for (auto it = rootBefore.begin(); it != rootBefore.end(); ++it) {
        if (kept(rootBefore).contains(it.key()))
            QVERIFY2(rootAfter.value(it.key()) == it.value(), qPrintable(it.key()));
    }
    const QMap<QString, QString> keeperAfter = kept(rootAfter);
    for (auto it = keeperAfter.begin(); it != keeperAfter.end(); ++it) {
        // Only additions below keeper/ are refused here; new entries directly in the root are
        // judged in the next loop.
        QVERIFY2(rootBefore.contains(it.key()) || !it.key().startsWith(QLatin1String("keeper/")),
            qPrintable(QStringLiteral("new in keeper/: ") + it.key()));
    }
    for (auto it = rootAfter.begin(); it != rootAfter.end(); ++it) {
        // "bob/ring" has depth 1, the deepest allowed; "a/b/c" has 2 and would mean that a name
        // with a slash got through as a path.
        const int depth = it.key().count(QLatin1Char('/'));
        QVERIFY2(depth <= 1, qPrintable(it.key()));
        // The value "/" marks a directory and a leading "=" a file, so a new entry in the root
        // must be a directory and anything inside one a file.
        if (depth == 0)
            QVERIFY2(rootBefore.contains(it.key()) || it.value() == QLatin1String("/"),
                qPrintable(it.key()));
        else
            QVERIFY2(it.value().startsWith(QLatin1Char('=')), qPrintable(it.key()));
    }

    // Memory: the peak of the run may be a large message; what stays must
    // not have grown past warm-up by more than the tolerance measured.
    const qint64 toleranceKiB = envNumber("GOODIX_BUSFUZZ_RSS_TOLERANCE_KIB", 2048);
    // Comes before the sanitizer's return, so an unreadable VmRSS fails in that build too.
    QVERIFY2(rssWarm > 0 && rssEnd > 0, "VmRSS not readable");
    if (sanitized) {
        qInfo("VmRSS not checked: a sanitizer's allocator holds freed memory in quarantine");
        return;
    }
    // Shrinking passes, as the difference is then negative. With the default of 2048, growth from
    // 10000 to 12048 KiB passes and to 12049 fails.
    QVERIFY2(rssEnd - rssWarm <= toleranceKiB,
        qPrintable(QStringLiteral("VmRSS grew from %1 KiB to %2 KiB").arg(rssWarm).arg(rssEnd)));
}

QTEST_GUILESS_MAIN(TestBusFuzz)
#include "tst_busfuzz.moc"
