// Sign-in with a finger: the real pam_goodix.so in a PAM stack (pam_wrapper),
// against the real daemon on the private bus with the simulated sensor, both
// seeing the same /var/lib/goodix. Every way in and every way it must refuse;
// after each case the device is free (or held as before) and no
// identification is left running.
#include "expectedtexts.h"
#include "filetree.h"
#include "logindmock.h"
#include "pamauthentication.h"
#include "servicefixture.h"
#include "signinrecord.h"
#include "signinrequester.h"
#include "testusers.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <csignal>
#include <ctime>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString user = QLatin1String(TestUsers::alice.name);
const uint userUid = TestUsers::alice.uid;
// The program the module runs in here, as the claim lock records it.
const QString signInProgram = QStringLiteral("pam-authenticate");
const QString identify = QStringLiteral("FpAsyncIdentifyFingerWithoutAccountinfo");
const QString cancel = QStringLiteral("FpScanCancel");
const QString startSession = QStringLiteral("FpStartSession");

// What the person signing in is told.
const QString placeFinger = QStringLiteral("info: Place your finger on the fingerprint reader");
const QString placeFingerOrType
    = QStringLiteral("info: Place your finger on the fingerprint reader or type your password");
const QString tryAgain = QStringLiteral("error: Fingerprint not recognised, try again");
const QString notRecognised = QStringLiteral("error: Fingerprint not recognised");
const QString timedOut = QStringLiteral("error: No finger was read in time");
const QString readerGone = QStringLiteral("error: The fingerprint reader is not available");

// The simulator's whole answer to "pending" when no enrollment and no identification is running.
// Comparing the full string checks both counters at once.
const QString idle = QStringLiteral("ok enroll=0 identify=0");

// The rules that keep the password the master key, as the person sees them.
const QString tooManyAttempts
    = QStringLiteral("error: Too many fingerprint attempts: use your password");
const QString afterStart
    = QStringLiteral("error: Use your password: it is needed once after the machine starts");
const QString passwordLongAgo
    = QStringLiteral("error: Use your password: it has not been used for a while");
// pam_matrix's question, standing in for pam_unix's.
const QString passwordPrompt = QStringLiteral("prompt: Password: ");
const QString password = QStringLiteral("a long password");
const QString match = QStringLiteral("touch alice-thumb");
const QString stranger = QStringLiteral("touch mallory-thumb");

// Called without an object, as enrolled(id, finger); the result is one entry for the tree that
// FileTree::make() lays out.
const auto enrolled = &SimulatorControl::templateFile;

// Counts exact matches. The cast gives an int, because QCOMPARE needs both sides to have the same
// type and the expected counts are int.
int count(const QStringList &list, const QString &item)
{
    return int(list.count(item));
}

// For failure messages only. The brackets keep an empty list visible as "[]", and two lines a and
// b come out as "[a | b]".
QString joined(const QStringList &lines)
{
    return QLatin1Char('[') + lines.join(QStringLiteral(" | ")) + QLatin1Char(']');
}

} // namespace

class TestPam : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void outcomes_data();
    void outcomes();
    void twoIds_data();
    void twoIds();
    void unavailableBeforeTheSensor_data();
    void unavailableBeforeTheSensor();
    void claimedOutsideTheLock_data();
    void claimedOutsideTheLock();
    void serviceNotRunning_data();
    void serviceNotRunning();
    void serviceKilledWhileWaiting();
    void forgedStatusNeverSignsIn();
    void oneSignInAtATime();
    void besideARootVerify();
    void killedAtThePrompt_data();
    void killedAtThePrompt();
    void hungServiceCostsTheBudgetOnly();
    void remoteSignIn_data();
    void remoteSignIn();
    void oneBudgetForAllTries_data();
    void oneBudgetForAllTries();
    void whoAsks_data();
    void whoAsks();
    void atTheSeat_data();
    void atTheSeat();
    void stoppedPastItsDeadline();
    void requesterOfAProcess();
    void atTheTerminal_data();
    void atTheTerminal();
    void skippedServices_data();
    void skippedServices();

    void tooManyFailedFingers();
    void matchStartsTheCountAgain();
    void afterTheMachineStarts();
    void afterAWhile_data();
    void afterAWhile();
    void administratorsReset();
    void rulesInTheSettings_data();
    void rulesInTheSettings();

private:
    bool startService(const QStringList &tree);
    // Waits until the daemon has asked the library for an identification.
    bool waitForIdentification();
    // The library calls since record `skip`, once the daemon has served
    // everything sent before (a property read answered after them).
    QStringList callsSince(int skip);
    int state();
    void checkRun(PamAuthentication &pam);
    // The "Claimed by" line of goodix-fp status, without its label.
    QString claimedBy();
    std::unique_ptr<PamAuthentication> newSignIn();
    // The sign-in as run by the program of `realUid` (-1: root's own), from
    // the start to the end: offered (and answered by alice's touch) or
    // withheld with the log line `withheld`, nothing asked of the sensor.
    void checkWhoAsks(qint64 realUid, bool offered, const QString &withheld);
    // goodix-fp with these arguments, as root beside the sign-ins.
    void startClient(QProcess &client, const QStringList &arguments);

    // common-auth as pam-auth-update builds it from the two profiles, with
    // pam_matrix for pam_unix: the finger, the password, pam_deny,
    // pam_permit, the line that records a password sign-in.
    QStringList profileStack();
    // One sign-in through that stack: the touches as the module waits for
    // them, then the password (none: the prompt fails).
    std::unique_ptr<PamAuthentication> signIn(
        const QStringList &touches, const QString &answer = QString());
    SignInRecord::State record();

    TestUsers m_users;
    ServiceFixture m_fixture;
    QTemporaryDir m_passwords;
    // Added to the finger's line of the stack.
    QStringList m_fingerArguments;
};

void TestPam::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("needs root: the module and the daemon share a mount namespace set up as root");
    // The module judges who asks by the users' uids, and keys the sign-in
    // record by them.
    QVERIFY2(m_users.install(), qPrintable(m_users.errorString()));
    QVERIFY2(m_fixture.startBus(), qPrintable(m_fixture.errorString()));
}

void TestPam::init()
{
    // The users signed in with the password a moment ago, since the start:
    // every rule that keeps the password the master key offers the finger.
    for (const uint uid : {userUid, TestUsers::bob.uid}) {
        QString error;
        QVERIFY2(
            m_fixture.service().recordPasswordSignIn(uid, qint64(std::time(nullptr)), true, &error),
            qPrintable(error));
    }
}

void TestPam::cleanup()
{
    m_fingerArguments.clear();
    m_fixture.stop();
}

// Reports failure by its return value because a QVERIFY in a helper would leave only the helper.
// Callers wrap it in QVERIFY so that the test function itself ends, and the reason is in the
// warning.
bool TestPam::startService(const QStringList &tree)
{
    // The tree has to be in place before the daemon starts, so that the daemon finds the templates
    // from its first moment.
    if (!FileTree::make(m_fixture.service().root(), tree)) {
        qWarning("cannot lay out the template tree %s", qPrintable(joined(tree)));
        return false;
    }
    if (!m_fixture.start()) {
        qWarning("%s", qPrintable(m_fixture.errorString()));
        return false;
    }
    return true;
}

bool TestPam::waitForIdentification()
{
    // Polls every 10 ms for at most 10 s. The do-while asks at least once, and a false return lets
    // the caller add its own details to the failure.
    const QDeadlineTimer deadline(10000);
    do {
        // The identification counter stands last in the answer, as in "ok enroll=0 identify=0", so
        // testing the end of the string ignores enrollments.
        if (m_fixture.simulator()
                .command(QStringLiteral("pending"))
                .endsWith(QLatin1String("identify=1")))
            return true;
        QThread::msleep(10);
    } while (!deadline.hasExpired());
    return false;
}

QStringList TestPam::callsSince(int skip)
{
    // Called for the round trip only; the value is dropped. Without it, a call the daemon had not
    // yet passed on to the library could be missing from the record, and a check for "no calls"
    // would pass too early.
    state();
    return m_fixture.simulator().callNamesAfter(skip);
}

// The tests rely on two values: 1 while the device is free and 2 while somebody has claimed it.
// claimedOutsideTheLock() goes through both, reading 2 after its Claim and 1 after giving it back.
int TestPam::state()
{
    return m_fixture.proxy().state();
}

// Waits for the sign-in to end, then demands an empty sanitizer report; the order matters because
// the report is complete only once the process is gone. A failed check marks the test as failed
// but returns from this helper only, so the caller's own checks still run.
void TestPam::checkRun(PamAuthentication &pam)
{
    QVERIFY2(pam.finish(), qPrintable(pam.errorString()));
    QVERIFY2(pam.sanitizerReport().isEmpty(), qPrintable(pam.sanitizerReport()));
}

std::unique_ptr<PamAuthentication> TestPam::newSignIn()
{
    return std::make_unique<PamAuthentication>(m_fixture.service().root(),
        m_fixture.service().runDir(), m_fixture.bus().address(), m_fixture.service().keptDir());
}

// Returns as soon as the process is launched. The caller keeps the QProcess and must wait for it
// before reading its exit code or its output.
void TestPam::startClient(QProcess &client, const QStringList &arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Points the client's system bus at the private one, where the daemon under test is. The rest
    // of the environment is passed on unchanged.
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_fixture.bus().address());
    client.setProcessEnvironment(env);
    // The fixture wraps the call so that the client runs in the daemon's surroundings; the first
    // element of the result is the program to launch and the rest are its arguments.
    const QStringList command = m_fixture.service().clientCommand(
        QStringList {QStringLiteral(GOODIX_FP_PATH)} + arguments);
    client.start(command.first(), command.mid(1));
}

QString TestPam::claimedBy()
{
    QProcess status;
    startClient(status, {QStringLiteral("status")});
    if (!status.waitForFinished(30000) || status.exitCode() != 0)
        return QStringLiteral("status failed: ") + QString::fromUtf8(status.readAllStandardError());
    const QStringList lines = QString::fromUtf8(status.readAllStandardOutput())
                                  .split(QLatin1Char('\n'))
                                  .filter(QRegularExpression(QStringLiteral("^Claimed by: ")));
    return lines.size() == 1 ? lines.first().mid(12) : lines.join(QLatin1Char('|'));
}

void TestPam::outcomes_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("silent");
    // Simulator commands, each sent once the module waits for a finger.
    QTest::addColumn<QStringList>("touches");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QStringList>("messages");
    // Identifications the daemon asked the library for (its own restart
    // after a poor capture included).
    QTest::addColumn<int>("identifications");
    // Lines that the module's log must hold.
    QTest::addColumn<QStringList>("syslog");

    const QStringList alone {enrolled(user, QStringLiteral("thumb"))};
    const QString match = QStringLiteral("touch alice-thumb");
    const QString stranger = QStringLiteral("touch mallory-thumb");

    QTest::newRow("match") << alone << QStringList() << false << QStringList {match}
                           << "PAM_SUCCESS" << QStringList {placeFinger} << 1
                           << QStringList {QStringLiteral(
                                  "fingerprint sign-in granted to \"alice\" (service "
                                  "\"goodix-test\", tty none)")};
    QTest::newRow("poor capture, then a match")
        << alone << QStringList() << false
        << QStringList {QStringLiteral("touch alice-thumb poor"), match} << "PAM_SUCCESS"
        << QStringList {placeFinger} << 2 << QStringList();
    QTest::newRow("no match twice (default max-tries)")
        << alone << QStringList() << false << QStringList {stranger, stranger} << "PAM_AUTH_ERR"
        << QStringList {placeFinger, tryAgain, placeFinger, notRecognised} << 2
        << QStringList {QStringLiteral("fingerprint not recognised for \"alice\", 2 tries")};
    QTest::newRow("no match with max-tries=3")
        << alone << QStringList {QStringLiteral("max-tries=3")} << false
        << QStringList {stranger, stranger, stranger} << "PAM_AUTH_ERR"
        << QStringList {placeFinger, tryAgain, placeFinger, tryAgain, placeFinger, notRecognised}
        << 3 << QStringList();
    QTest::newRow("no match with max-tries=1")
        << alone << QStringList {QStringLiteral("max-tries=1")} << false << QStringList {stranger}
        << "PAM_AUTH_ERR" << QStringList {placeFinger, notRecognised} << 1 << QStringList();
    QTest::newRow("no match, then a match")
        << alone << QStringList() << false << QStringList {stranger, match} << "PAM_SUCCESS"
        << QStringList {placeFinger, tryAgain, placeFinger} << 2 << QStringList();
    // sudo always passes PAM_SILENT: what the person must act on still shows.
    QTest::newRow("PAM_SILENT: the cue and the results still shown")
        << alone << QStringList() << true << QStringList {stranger, match} << "PAM_SUCCESS"
        << QStringList {placeFinger, tryAgain, placeFinger} << 2 << QStringList();
    QTest::newRow("PAM_SILENT: not recognised")
        << alone << QStringList {QStringLiteral("max-tries=1")} << true << QStringList {stranger}
        << "PAM_AUTH_ERR" << QStringList {placeFinger, notRecognised} << 1 << QStringList();
    QTest::newRow("PAM_SILENT: time-out")
        << alone << QStringList {QStringLiteral("timeout=1")} << true << QStringList()
        << "PAM_AUTHINFO_UNAVAIL" << QStringList {placeFinger, timedOut} << 1 << QStringList();
    QTest::newRow("tty in the granted line")
        << alone << QStringList() << false << QStringList {match} << "PAM_SUCCESS"
        << QStringList {placeFinger} << 1
        << QStringList {QStringLiteral("fingerprint sign-in granted to \"alice\" (service "
                                       "\"goodix-test\", tty \"/dev/pts/7\")")};
    QTest::newRow("time-out") << alone << QStringList {QStringLiteral("timeout=1")} << false
                              << QStringList() << "PAM_AUTHINFO_UNAVAIL"
                              << QStringList {placeFinger, timedOut} << 1
                              << QStringList {
                                     QStringLiteral("no finger read for \"alice\" within 1 s")};
    QTest::newRow("another id without fingers, files in the root")
        << QStringList {enrolled(user, QStringLiteral("thumb")), QStringLiteral("bob/"),
               QStringLiteral("library-state=x")}
        << QStringList() << false << QStringList {match} << "PAM_SUCCESS"
        << QStringList {placeFinger} << 1 << QStringList();
    QTest::newRow("unknown option and bad values: logged and ignored")
        << alone
        << QStringList {QStringLiteral("frobnicate"), QStringLiteral("timeout=soon"),
               QStringLiteral("max-tries=0"), QStringLiteral("max-tries=2")}
        << false << QStringList {stranger, stranger} << "PAM_AUTH_ERR"
        << QStringList {placeFinger, tryAgain, placeFinger, notRecognised} << 2
        << QStringList {QStringLiteral("unknown option ignored: frobnicate"),
               QStringLiteral("bad value, default kept: timeout=soon"),
               QStringLiteral("bad value, default kept: max-tries=0")};
    QTest::newRow("debug: a line for each step")
        << alone << QStringList {QStringLiteral("debug")} << false << QStringList {match}
        << "PAM_SUCCESS" << QStringList {placeFinger} << 1
        << QStringList {QStringLiteral("connected to the service for \"alice\""),
               QStringLiteral("\"alice\" has 1 enrolled fingers"), QStringLiteral("device claimed"),
               QStringLiteral("identification 1 of 2 started"),
               QStringLiteral("VerifyStatus code 0"), QStringLiteral("device released")};
}

void TestPam::outcomes()
{
    QFETCH(QStringList, tree);
    QFETCH(QStringList, options);
    QFETCH(bool, silent);
    QFETCH(QStringList, touches);
    QFETCH(QString, result);
    QFETCH(QStringList, messages);
    QFETCH(int, identifications);
    QFETCH(QStringList, syslog);

    QVERIFY(startService(tree));
    const int before = m_fixture.simulator().recordCount();
    PamAuthentication pam(m_fixture.service().root(), m_fixture.service().runDir(),
        m_fixture.bus().address(), m_fixture.service().keptDir());
    PamAuthentication::Options pamOptions;
    pamOptions.moduleArguments = options;
    pamOptions.silent = silent;
    if (QByteArray(QTest::currentDataTag()).startsWith("tty"))
        pamOptions.tty = QStringLiteral("/dev/pts/7");
    QVERIFY2(pam.start(user, pamOptions), qPrintable(pam.errorString()));
    for (const QString &touch : qAsConst(touches)) {
        QVERIFY2(waitForIdentification(),
            qPrintable(QStringLiteral("no identification before '%1'; module output %2, log %3")
                           .arg(touch, joined(pam.messages()), joined(pam.syslogLines()))));
        QCOMPARE(m_fixture.simulator().command(touch), QStringLiteral("ok identify"));
    }
    checkRun(pam);

    QVERIFY2(pam.result() == result,
        qPrintable(QStringLiteral("result %1, expected %2; log %3")
                       .arg(pam.result(), result, joined(pam.syslogLines()))));
    QCOMPARE(pam.messages(), messages);
    const QStringList calls = callsSince(before);
    QVERIFY2(count(calls, identify) == identifications,
        qPrintable(QStringLiteral("%1 identifications, expected %2; calls %3")
                       .arg(count(calls, identify))
                       .arg(identifications)
                       .arg(joined(calls))));
    const QStringList lines = pam.syslogLines();
    for (const QString &line : qAsConst(syslog))
        QVERIFY2(lines.contains(line),
            qPrintable(QStringLiteral("log lacks '%1': %2").arg(line, joined(lines))));
    if (result == QLatin1String("PAM_AUTHINFO_UNAVAIL"))
        QVERIFY2(calls.contains(cancel),
            qPrintable(QStringLiteral("the identification was not stopped: ") + joined(calls)));
    QCOMPARE(state(), 1);
    QCOMPARE(m_fixture.simulator().command(QStringLiteral("pending")), idle);
}

void TestPam::twoIds_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QString>("signingIn");
    QTest::addColumn<QString>("touch");
    QTest::addColumn<QString>("accounts"); // what the simulated library names with a match
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("syslog"); // a line the module's log must hold

    const QString bob = QStringLiteral("bob");
    const QStringList both {enrolled(user, QStringLiteral("thumb")), enrolled(bob, "ring")};
    const QString aliceIn = QStringLiteral(
        "fingerprint sign-in granted to \"alice\" (service \"goodix-test\", tty none)");
    const QString bobIn = QStringLiteral(
        "fingerprint sign-in granted to \"bob\" (service \"goodix-test\", tty none)");
    const QString aliceOut = QStringLiteral("fingerprint not recognised for \"alice\", 1 tries");
    const QString bobOut = QStringLiteral("fingerprint not recognised for \"bob\", 1 tries");
    QTest::newRow("alice, her finger") << both << user << "touch alice-thumb"
                                       << "named"
                                       << "PAM_SUCCESS" << aliceIn;
    QTest::newRow("alice, bob's finger") << both << user << "touch bob-ring"
                                         << "named"
                                         << "PAM_AUTH_ERR" << aliceOut;
    QTest::newRow("bob, his finger") << both << bob << "touch bob-ring"
                                     << "named"
                                     << "PAM_SUCCESS" << bobIn;
    QTest::newRow("bob, alice's finger") << both << bob << "touch alice-thumb"
                                         << "named"
                                         << "PAM_AUTH_ERR" << bobOut;
    // The library loads every file of an id's folder, also one the service
    // does not list; its finger is still bob's.
    QTest::newRow("alice, bob's finger under a hidden name")
        << QStringList {enrolled(user, QStringLiteral("thumb")),
               QStringLiteral("bob/.ring=goodix-sim-template 1\nfinger=bob-ring\nid=bob\n")}
        << user << "touch bob-ring"
        << "named"
        << "PAM_AUTH_ERR" << aliceOut;
    QTest::newRow("alice, the finger of an id differing only in case")
        << QStringList {enrolled(user, QStringLiteral("thumb")), enrolled("Alice", "ring")} << user
        << "touch Alice-ring"
        << "named"
        << "PAM_AUTH_ERR" << aliceOut;
    // A library that names nobody: with two ids no match can count.
    QTest::newRow("names nobody, alice, her finger") << both << user << "touch alice-thumb"
                                                     << "nobody"
                                                     << "PAM_AUTH_ERR" << aliceOut;
    QTest::newRow("names nobody, bob, alice's finger") << both << bob << "touch alice-thumb"
                                                       << "nobody"
                                                       << "PAM_AUTH_ERR" << bobOut;
    QTest::newRow("names nobody, alice alone, her finger")
        << QStringList {enrolled(user, QStringLiteral("thumb"))} << user << "touch alice-thumb"
        << "nobody"
        << "PAM_SUCCESS" << aliceIn;
}

// Each id with fingers is offered the finger, and only its own finger signs
// it in.
void TestPam::twoIds()
{
    QFETCH(QStringList, tree);
    QFETCH(QString, signingIn);
    QFETCH(QString, touch);
    QFETCH(QString, accounts);
    QFETCH(QString, result);
    QFETCH(QString, syslog);

    QVERIFY(startService(tree));
    QVERIFY_SIMULATOR(m_fixture.simulator(), QStringLiteral("accounts ") + accounts);
    PamAuthentication pam(m_fixture.service().root(), m_fixture.service().runDir(),
        m_fixture.bus().address(), m_fixture.service().keptDir());
    PamAuthentication::Options pamOptions;
    pamOptions.moduleArguments = QStringList {QStringLiteral("max-tries=1")};
    QVERIFY2(pam.start(signingIn, pamOptions), qPrintable(pam.errorString()));
    QVERIFY2(waitForIdentification(), qPrintable(joined(pam.syslogLines())));
    QCOMPARE(m_fixture.simulator().command(touch), QStringLiteral("ok identify"));
    checkRun(pam);

    QVERIFY2(pam.result() == result,
        qPrintable(QStringLiteral("result %1, expected %2; log %3")
                       .arg(pam.result(), result, joined(pam.syslogLines()))));
    const QStringList messages = result == QLatin1String("PAM_SUCCESS")
        ? QStringList {placeFinger}
        : QStringList {placeFinger, notRecognised};
    QCOMPARE(pam.messages(), messages);
    QVERIFY2(pam.syslogLines().contains(syslog),
        qPrintable(QStringLiteral("log lacks '%1': %2").arg(syslog, joined(pam.syslogLines()))));
    QCOMPARE(state(), 1);
}

void TestPam::unavailableBeforeTheSensor_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<bool>("withoutReadOverride");
    QTest::addColumn<QString>("syslog");

    const QString alone = enrolled(user, QStringLiteral("thumb"));
    const QString why = QStringLiteral("fingerprint sign-in not offered to \"alice\": ");
    const QString noFingers = why + QStringLiteral("no enrolled fingers");
    QTest::newRow("nothing enrolled") << QStringList() << false << noFingers;
    QTest::newRow("an empty id directory")
        << QStringList {QStringLiteral("alice/")} << false << noFingers;
    QTest::newRow("only another id enrolled")
        << QStringList {enrolled(QStringLiteral("bob"), QStringLiteral("ring"))} << false
        << noFingers;
}

void TestPam::unavailableBeforeTheSensor()
{
    QFETCH(QStringList, tree);
    QFETCH(bool, withoutReadOverride);
    QFETCH(QString, syslog);

    QVERIFY(startService(tree));
    if (withoutReadOverride) {
        // Someone else's folder, closed to others: root reads it only by
        // overriding permissions, as the daemon does.
        const QByteArray root = QFile::encodeName(m_fixture.service().root());
        QVERIFY(chown(root.constData(), 65534, 65534) == 0);
        QVERIFY(chmod(root.constData(), 0700) == 0);
    }
    const int before = m_fixture.simulator().recordCount();
    PamAuthentication pam(m_fixture.service().root(), m_fixture.service().runDir(),
        m_fixture.bus().address(), m_fixture.service().keptDir());
    PamAuthentication::Options options;
    options.moduleArguments = QStringList {QStringLiteral("debug")};
    options.withoutReadOverride = withoutReadOverride;
    QVERIFY2(pam.start(user, options), qPrintable(pam.errorString()));
    checkRun(pam);

    QVERIFY2(pam.result() == QLatin1String("PAM_AUTHINFO_UNAVAIL"),
        qPrintable(QStringLiteral("result %1, expected PAM_AUTHINFO_UNAVAIL; log %2")
                       .arg(pam.result(), joined(pam.syslogLines()))));
    QCOMPARE(pam.messages(), QStringList());
    QVERIFY2(pam.syslogLines().contains(syslog),
        qPrintable(QStringLiteral("log lacks '%1': %2").arg(syslog, joined(pam.syslogLines()))));
    // Not claimed, no session, no identification: the sensor was not touched.
    QCOMPARE(callsSince(before), QStringList());
    QCOMPARE(state(), 1);
}

void TestPam::claimedOutsideTheLock_data()
{
    QTest::addColumn<QString>("holder");
    QTest::newRow("by another id") << QStringLiteral("bob");
    // Even the user's own claim is not borrowed: whoever made it may be
    // waiting for a touch of its own.
    QTest::newRow("by the user") << user;
}

void TestPam::claimedOutsideTheLock()
{
    QFETCH(QString, holder);
    QVERIFY(startService({enrolled(user, QStringLiteral("thumb"))}));
    ServiceFixture::Proxy &proxy = m_fixture.proxy();
    QDBusPendingReply<> claim = proxy.Claim(holder, true);
    claim.waitForFinished();
    QVERIFY2(!claim.isError(), qPrintable(claim.error().message()));
    const int before = m_fixture.simulator().recordCount();

    PamAuthentication pam(m_fixture.service().root(), m_fixture.service().runDir(),
        m_fixture.bus().address(), m_fixture.service().keptDir());
    QVERIFY2(pam.start(user), qPrintable(pam.errorString()));
    checkRun(pam);
    QCOMPARE(pam.result(), QStringLiteral("PAM_AUTHINFO_UNAVAIL"));
    QCOMPARE(pam.messages(), QStringList());
    QVERIFY2(pam.syslogLines().contains(
                 QStringLiteral("fingerprint sign-in not offered to \"alice\": the reader is "
                                "claimed by a client that does not use the claim lock")),
        qPrintable(joined(pam.syslogLines())));
    QCOMPARE(callsSince(before), QStringList());

    // The holder still holds the device: only it can give it back.
    QCOMPARE(state(), 2);
    QDBusPendingReply<> release = proxy.Claim(holder, false);
    release.waitForFinished();
    QVERIFY2(!release.isError(), qPrintable(release.error().message()));
    QCOMPARE(state(), 1);
    QCOMPARE(m_fixture.simulator().command(QStringLiteral("pending")), idle);
}

void TestPam::serviceNotRunning_data()
{
    QTest::addColumn<bool>("withBus");
    QTest::addColumn<QString>("syslog");

    // The middle of this line is the bus's own error name and text, so it depends on the wording
    // of the D-Bus daemon as well as on the module's.
    QTest::newRow("no service on the bus")
        << true
        << QStringLiteral("fingerprint sign-in not offered to \"alice\": the service is not "
                          "running and "
                          "cannot be started: org.freedesktop.DBus.Error.ServiceUnknown: The "
                          "name org.tarnel.Authenticate.Fingerprint.Goodix was not provided by "
                          "any .service files");
    QTest::newRow("no bus")
        << false
        << QStringLiteral("fingerprint sign-in not offered to \"alice\": cannot connect to the "
                          "system bus: No such file or directory");
}

void TestPam::serviceNotRunning()
{
    QFETCH(bool, withBus);
    QFETCH(QString, syslog);

    QVERIFY(FileTree::make(m_fixture.service().root(), {enrolled(user, QStringLiteral("thumb"))}));
    const QString address = withBus ? m_fixture.bus().address()
                                    : QStringLiteral("unix:path=")
            + m_fixture.service().simulatorDir() + QStringLiteral("/no-bus");
    PamAuthentication pam(m_fixture.service().root(), m_fixture.service().runDir(), address,
        m_fixture.service().keptDir());
    QVERIFY2(pam.start(user), qPrintable(pam.errorString()));
    checkRun(pam);
    QCOMPARE(pam.result(), QStringLiteral("PAM_AUTHINFO_UNAVAIL"));
    QCOMPARE(pam.messages(), QStringList());
    QVERIFY2(pam.syslogLines().contains(syslog), qPrintable(joined(pam.syslogLines())));
    // The stack must go on to the password at once, not after a time-out
    // (the module's budget, or the bus's 25 s for an activation). How fast it
    // is goes to the log; a loaded machine must not fail the test.
    qInfo("unavailable after %lld ms", static_cast<long long>(pam.elapsedMs()));
    QVERIFY2(pam.elapsedMs() < 10000,
        qPrintable(
            QStringLiteral("took %1 ms, expected well under any time-out").arg(pam.elapsedMs())));
}

void TestPam::serviceKilledWhileWaiting()
{
    QVERIFY(startService({enrolled(user, QStringLiteral("thumb"))}));
    PamAuthentication pam(m_fixture.service().root(), m_fixture.service().runDir(),
        m_fixture.bus().address(), m_fixture.service().keptDir());
    QVERIFY2(pam.start(user), qPrintable(pam.errorString()));
    QVERIFY2(pam.waitForLine(placeFinger), qPrintable(joined(pam.messages())));
    QVERIFY(::kill(pid_t(m_fixture.service().pid()), SIGKILL) == 0);
    m_fixture.stop();
    checkRun(pam);

    QCOMPARE(pam.result(), QStringLiteral("PAM_AUTHINFO_UNAVAIL"));
    QCOMPARE(pam.messages(), (QStringList {placeFinger, readerGone}));
    QVERIFY2(pam.syslogLines().contains(QStringLiteral(
                 "fingerprint sign-in ended for \"alice\": the service left the bus")),
        qPrintable(joined(pam.syslogLines())));
    // Gone when the service went, not after the time-out.
    QVERIFY2(pam.elapsedMs() < 12000,
        qPrintable(QStringLiteral("took %1 ms, expected well under the 15 s time-out")
                       .arg(pam.elapsedMs())));
}

void TestPam::forgedStatusNeverSignsIn()
{
    QVERIFY(startService({enrolled(user, QStringLiteral("thumb"))}));
    PamAuthentication pam(m_fixture.service().root(), m_fixture.service().runDir(),
        m_fixture.bus().address(), m_fixture.service().keptDir());
    PamAuthentication::Options options;
    options.moduleArguments = QStringList {QStringLiteral("max-tries=1")};
    QVERIFY2(pam.start(user, options), qPrintable(pam.errorString()));
    QVERIFY(waitForIdentification());
    QVERIFY(pam.waitForLine(placeFinger));

    // A match for the user, as the service would send it, from a connection
    // that is not the service: broadcast, and sent directly to every
    // connection on the bus (the module's among them).
    QDBusConnection forger = m_fixture.bus().connect(QStringLiteral("forger"));
    QDBusMessage forged = QDBusMessage::createSignal(
        ServiceProcess::objectPath, ServiceProcess::interfaceName, QStringLiteral("VerifyStatus"));
    forged << user << 0 << expected::emptyStatus;
    QVERIFY(forger.send(forged));
    const QStringList names = forger.interface()->registeredServiceNames().value();
    int direct = 0;
    for (const QString &name : names) {
        if (!name.startsWith(QLatin1Char(':')) || name == forger.baseService())
            continue;
        QDBusMessage targeted = QDBusMessage::createTargetedSignal(name, ServiceProcess::objectPath,
            ServiceProcess::interfaceName, QStringLiteral("VerifyStatus"));
        targeted << user << 0 << expected::emptyStatus;
        QVERIFY(forger.send(targeted));
        ++direct;
    }
    QVERIFY2(direct >= 2, qPrintable(names.join(' ')));
    // Answered by the bus once every message sent before it is on its way:
    // the module reads the forgeries before the service's real answer to
    // the touch below, so a module taken in by them ends in success.
    forger.interface()->registeredServiceNames();

    QCOMPARE(m_fixture.simulator().command(QStringLiteral("touch mallory-thumb")),
        QStringLiteral("ok identify"));
    checkRun(pam);
    QCOMPARE(pam.result(), QStringLiteral("PAM_AUTH_ERR"));
    QCOMPARE(pam.messages(), (QStringList {placeFinger, notRecognised}));
    QCOMPARE(state(), 1);
    QCOMPARE(m_fixture.simulator().command(QStringLiteral("pending")), idle);
}

void TestPam::oneSignInAtATime()
{
    // Somebody leaves "su alice" waiting; alice signs in for herself: her
    // touch must not answer the other sign-in too.
    QVERIFY(startService({enrolled(user, QStringLiteral("thumb"))}));
    const int before = m_fixture.simulator().recordCount();
    // This sign-in takes the claim lock and keeps it until the touch at the end, so both later
    // attempts meet a reader in use.
    std::unique_ptr<PamAuthentication> waiting = newSignIn();
    QVERIFY2(waiting->start(user), qPrintable(waiting->errorString()));
    QVERIFY(waitForIdentification());
    QVERIFY(waiting->waitForLine(placeFinger));

    std::unique_ptr<PamAuthentication> second = newSignIn();
    QVERIFY2(second->start(user), qPrintable(second->errorString()));
    checkRun(*second);
    QCOMPARE(second->result(), QStringLiteral("PAM_AUTHINFO_UNAVAIL"));
    QCOMPARE(second->messages(), QStringList());
    // The log names the holder of the lock, so pid() has to be the process that runs the module,
    // not a wrapper around it.
    const QString busy = QStringLiteral("fingerprint sign-in not offered to \"alice\": the reader "
                                        "is in use by another sign-in or enrollment (claim lock "
                                        "held by process %1)")
                             .arg(waiting->pid());
    QVERIFY2(second->syslogLines().contains(busy), qPrintable(joined(second->syslogLines())));

    // Nor does a root "goodix-fp verify" for alice start beside it.
    QProcess verify;
    startClient(verify, {QStringLiteral("verify"), QStringLiteral("--id"), user});
    QVERIFY(verify.waitForFinished(30000));
    QCOMPARE(verify.exitCode(), 1);
    // The full error output is compared, newline included, so the client may print nothing else
    // when it is refused.
    QCOMPARE(QString::fromUtf8(verify.readAllStandardError()),
        QStringLiteral("goodix-fp: the reader is in use by another sign-in or enrollment (claim "
                       "lock held by process %1)\n")
            .arg(waiting->pid()));

    QCOMPARE(m_fixture.simulator().command(QStringLiteral("touch alice-thumb")),
        QStringLiteral("ok identify"));
    checkRun(*waiting);
    QCOMPARE(waiting->result(), QStringLiteral("PAM_SUCCESS"));
    // Three attempts but one identification: neither the second sign-in nor the verify client
    // started a scan, and the one touch answered the first sign-in alone.
    QCOMPARE(count(callsSince(before), identify), 1);
    QCOMPARE(state(), 1);
}

// The reverse of the second half of oneSignInAtATime(): here the client comes first and the module
// has to stand back.
void TestPam::besideARootVerify()
{
    // A root "goodix-fp verify --id alice" waits; a sign-in for alice must
    // not start beside it, so one touch answers one of them only.
    QVERIFY(startService({enrolled(user, QStringLiteral("thumb"))}));
    QProcess verify;
    startClient(verify, {QStringLiteral("verify"), QStringLiteral("--id"), user});
    // A pending identification shows that the client is past its claim, so the sign-in below is
    // sure to find the reader in use.
    QVERIFY(waitForIdentification());

    std::unique_ptr<PamAuthentication> pam = newSignIn();
    QVERIFY2(pam->start(user), qPrintable(pam->errorString()));
    checkRun(*pam);
    QCOMPARE(pam->result(), QStringLiteral("PAM_AUTHINFO_UNAVAIL"));
    QCOMPARE(pam->messages(), QStringList());

    QCOMPARE(m_fixture.simulator().command(QStringLiteral("touch alice-thumb")),
        QStringLiteral("ok identify"));
    QVERIFY(verify.waitForFinished(30000));
    // Exit code 0 means the touch reached the verify client and matched, so the refused sign-in
    // did not disturb its scan.
    QCOMPARE(verify.exitCode(), 0);
    QCOMPARE(state(), 1);
}

void TestPam::killedAtThePrompt_data()
{
    QTest::addColumn<bool>("nextIsEnrollment");
    QTest::newRow("then the user's next sign-in") << false;
    QTest::newRow("then another id's enrollment") << true;
}

void TestPam::killedAtThePrompt()
{
    QFETCH(bool, nextIsEnrollment);
    QVERIFY(startService({enrolled(user, QStringLiteral("thumb"))}));
    const int before = m_fixture.simulator().recordCount();
    std::unique_ptr<PamAuthentication> killed = newSignIn();
    QVERIFY2(killed->start(user), qPrintable(killed->errorString()));
    QVERIFY(waitForIdentification());
    QVERIFY(killed->waitForLine(placeFinger));
    // Who holds the reader, as an administrator asks: the sign-in, then
    // its remains.
    const QString pid = QString::number(killed->pid());
    QCOMPARE(claimedBy(), QStringLiteral("\"alice\" (%1, process %2)").arg(signInProgram, pid));
    QVERIFY(::kill(pid_t(killed->pid()), SIGKILL) == 0);
    QVERIFY(!killed->finish(10000));
    // What it left: the claim and its scan.
    QCOMPARE(state(), 2);
    QCOMPARE(claimedBy(),
        QStringLiteral(
            "\"alice\" (its maker, %1, process %2, is gone: the next sign-in gives it back)")
            .arg(signInProgram, pid));

    if (nextIsEnrollment) {
        QVERIFY(m_fixture.simulator().ok(QStringLiteral("report enroll 1 100")));
        QProcess enroll;
        startClient(enroll,
            {QStringLiteral("enroll"), QStringLiteral("--id"), QStringLiteral("bob"),
                QStringLiteral("ring")});
        QVERIFY(enroll.waitForFinished(30000));
        const QString err = QString::fromUtf8(enroll.readAllStandardError());
        QVERIFY2(enroll.exitCode() == 0, qPrintable(err));
        QVERIFY2(err.startsWith(QStringLiteral("goodix-fp: gave back the claim for alice left by "
                                               "a sign-in or enrollment that is gone\n")),
            qPrintable(err));
        QVERIFY(QFile::exists(m_fixture.service().root() + QStringLiteral("/bob/ring")));
        QCOMPARE(state(), 1);
        QCOMPARE(m_fixture.simulator().command(QStringLiteral("pending")), idle);
        return;
    }

    std::unique_ptr<PamAuthentication> next = newSignIn();
    QVERIFY2(next->start(user), qPrintable(next->errorString()));
    QVERIFY(next->waitForLine(placeFinger));
    // The stranded scan is cancelled with its claim; the touch waits for
    // the new sign-in's own identification.
    const QDeadlineTimer deadline(10000);
    while (count(callsSince(before), identify) < 2 && !deadline.hasExpired())
        QThread::msleep(10);
    QVERIFY(waitForIdentification());
    QCOMPARE(m_fixture.simulator().command(QStringLiteral("touch alice-thumb")),
        QStringLiteral("ok identify"));
    checkRun(*next);
    QVERIFY2(next->result() == QLatin1String("PAM_SUCCESS"),
        qPrintable(next->result() + QLatin1Char(' ') + joined(next->syslogLines())));
    QVERIFY2(next->syslogLines().contains(
                 QStringLiteral("gave back the claim for \"alice\" left by a sign-in or "
                                "enrollment that is gone")),
        qPrintable(joined(next->syslogLines())));
    QCOMPARE(state(), 1);
    QCOMPARE(m_fixture.simulator().command(QStringLiteral("pending")), idle);
}

// A stopped daemon keeps its name on the bus but answers nothing, so unlike in
// serviceKilledWhileWaiting() no sign of its end reaches the module. Only the module's own time
// limit can end the wait, hence timedOut and not readerGone.
void TestPam::hungServiceCostsTheBudgetOnly()
{
    QVERIFY(startService({enrolled(user, QStringLiteral("thumb"))}));
    std::unique_ptr<PamAuthentication> pam = newSignIn();
    PamAuthentication::Options options;
    options.moduleArguments = QStringList {QStringLiteral("timeout=8")};
    QVERIFY2(pam->start(user, options), qPrintable(pam->errorString()));
    QVERIFY(waitForIdentification());
    QVERIFY(pam->waitForLine(placeFinger));
    const pid_t daemon = pid_t(m_fixture.service().pid());
    QVERIFY(::kill(daemon, SIGSTOP) == 0);
    // The outcome is kept and checked only after SIGCONT. A failing QVERIFY here would leave the
    // function with the daemon still stopped, and cleanup() would have to deal with a process that
    // does not react.
    const bool finished = pam->finish(40000);
    QVERIFY(::kill(daemon, SIGCONT) == 0);
    QVERIFY2(finished, qPrintable(pam->errorString()));

    QCOMPARE(pam->result(), QStringLiteral("PAM_AUTHINFO_UNAVAIL"));
    QCOMPARE(pam->messages(), (QStringList {placeFinger, timedOut}));
    // The 8 s budget, then at most the 5 s that giving back may take in
    // all (each call bounded by it, never by the budget again).
    qInfo("a hung service held the sign-in for %lld ms", static_cast<long long>(pam->elapsedMs()));
    // 8 s and 5 s make 13 s; the limit of 17 s leaves another 4 s for a slow machine.
    QVERIFY2(pam->elapsedMs() < 17000,
        qPrintable(QStringLiteral("took %1 ms, expected 8 s + at most 5 s").arg(pam->elapsedMs())));
}

void TestPam::remoteSignIn_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("offered");
    QTest::newRow("a remote host") << QStringLiteral("remote.example.org") << false;
    QTest::newRow("an address") << QStringLiteral("192.0.2.7") << false;
    // PAM can name a remote host even for a local sign-in; "localhost" must not count as remote.
    QTest::newRow("localhost") << QStringLiteral("localhost") << true;
}

// A person at a remote host is not at the reader, so a touch there would be somebody else's. Such
// a sign-in must end by itself before any library call, while the local one goes through to a
// match.
void TestPam::remoteSignIn()
{
    QFETCH(QString, host);
    QFETCH(bool, offered);
    QVERIFY(startService({enrolled(user, QStringLiteral("thumb"))}));
    const int before = m_fixture.simulator().recordCount();
    std::unique_ptr<PamAuthentication> pam = newSignIn();
    PamAuthentication::Options options;
    options.remoteHost = host;
    QVERIFY2(pam->start(user, options), qPrintable(pam->errorString()));
    if (offered) {
        QVERIFY(waitForIdentification());
        QCOMPARE(m_fixture.simulator().command(QStringLiteral("touch alice-thumb")),
            QStringLiteral("ok identify"));
    }
    checkRun(*pam);
    if (offered) {
        QCOMPARE(pam->result(), QStringLiteral("PAM_SUCCESS"));
        return;
    }
    QCOMPARE(pam->result(), QStringLiteral("PAM_AUTHINFO_UNAVAIL"));
    QCOMPARE(pam->messages(), QStringList());
    const QString line = QStringLiteral("fingerprint sign-in not offered to \"alice\": the sign-in "
                                        "comes from the remote host \"%1\"")
                             .arg(host);
    QVERIFY2(pam->syslogLines().contains(line), qPrintable(joined(pam->syslogLines())));
    QCOMPARE(callsSince(before), QStringList());
    QCOMPARE(state(), 1);
}

void TestPam::oneBudgetForAllTries_data()
{
    QTest::addColumn<QStringList>("options");
    // A wrong finger this long after the cue, or none.
    QTest::addColumn<int>("wrongFingerAfterMs");
    QTest::addColumn<int>("budgetMs");
    QTest::addColumn<QStringList>("messages");

    // -1 stands for no touch at all; oneBudgetForAllTries() sends the wrong finger only for values
    // from 0 up.
    QTest::newRow("one try") << QStringList {QStringLiteral("timeout=3"),
        QStringLiteral("max-tries=1")}
                             << -1 << 3000 << QStringList {placeFinger, timedOut};
    // Three tries allowed, yet the end must come after 3 s. A budget for each try would take 9 s,
    // and the messages show that running out of time is not followed by another try.
    QTest::newRow("several tries, no finger")
        << QStringList {QStringLiteral("timeout=3"), QStringLiteral("max-tries=3")} << -1 << 3000
        << QStringList {placeFinger, timedOut};
    // The wrong finger comes 5 s after the cue and leaves the second try about 1 s of the 6 s.
    // Were the budget to start again with each try, the end would come after some 11 s, beyond the
    // 8.5 s that the test allows.
    QTest::newRow("a wrong finger late in the budget")
        << QStringList {QStringLiteral("timeout=6"), QStringLiteral("max-tries=2")} << 5000 << 6000
        << QStringList {placeFinger, tryAgain, placeFinger, timedOut};
}

void TestPam::oneBudgetForAllTries()
{
    QFETCH(QStringList, options);
    QFETCH(int, wrongFingerAfterMs);
    QFETCH(int, budgetMs);
    QFETCH(QStringList, messages);

    QVERIFY(startService({enrolled(user, QStringLiteral("thumb"))}));
    std::unique_ptr<PamAuthentication> pam = newSignIn();
    PamAuthentication::Options pamOptions;
    pamOptions.moduleArguments = options;
    QVERIFY2(pam->start(user, pamOptions), qPrintable(pam->errorString()));
    QVERIFY(waitForIdentification());
    // The delay below is measured from the cue, so the cue must have been shown before the sleep
    // starts.
    QVERIFY(pam->waitForLine(placeFinger));
    if (wrongFingerAfterMs >= 0) {
        QThread::msleep(ulong(wrongFingerAfterMs));
        QCOMPARE(m_fixture.simulator().command(QStringLiteral("touch mallory-thumb")),
            QStringLiteral("ok identify"));
    }
    checkRun(*pam);
    QCOMPARE(pam->result(), QStringLiteral("PAM_AUTHINFO_UNAVAIL"));
    QCOMPARE(pam->messages(), messages);
    // The budget counts from the start of the sign-in, for all tries
    // together; giving back a live service's claim takes milliseconds.
    qInfo("ended after %lld ms of a %d ms budget", static_cast<long long>(pam->elapsedMs()),
        budgetMs);
    // Both ends matter: below the budget the person would be cut short, and more than 2.5 s above
    // it a try would have been given time of its own. For a budget of 3000 ms the accepted range
    // is 3000 to 5499 ms.
    QVERIFY2(pam->elapsedMs() >= budgetMs && pam->elapsedMs() < budgetMs + 2500,
        qPrintable(QStringLiteral("took %1 ms with a budget of %2 ms")
                       .arg(pam->elapsedMs())
                       .arg(budgetMs)));
    QCOMPARE(state(), 1);
}

QStringList TestPam::profileStack()
{
    const QString passdb = m_passwords.filePath(QStringLiteral("passdb"));
    QFile file(passdb);
    if (!file.open(QIODevice::WriteOnly))
        return QStringList();
    file.write(
        QStringLiteral("%1:%2:%3\n").arg(user, password, PamAuthentication::serviceName).toUtf8());
    file.close();
    return PamAuthentication::profileStack(
        QStringLiteral(FINGER_PROFILE), QStringLiteral(PAM_GOODIX_PATH), passdb, m_fingerArguments);
}

std::unique_ptr<PamAuthentication> TestPam::signIn(
    const QStringList &touches, const QString &answer)
{
    std::unique_ptr<PamAuthentication> pam = newSignIn();
    PamAuthentication::Options options;
    options.stack = profileStack();
    options.password = answer;
    if (options.stack.isEmpty()) {
        qWarning("cannot build the stack from the profiles");
        return pam;
    }
    if (!pam->start(user, options)) {
        qWarning("%s", qPrintable(pam->errorString()));
        return pam;
    }
    for (const QString &touch : touches) {
        if (!waitForIdentification()) {
            qWarning("no identification before '%s'; output %s", qPrintable(touch),
                qPrintable(joined(pam->messages())));
            break;
        }
        m_fixture.simulator().command(touch);
    }
    if (!pam->finish())
        qWarning("%s", qPrintable(pam->errorString()));
    return pam;
}

SignInRecord::State TestPam::record()
{
    return m_fixture.service().signInRecord(userUid);
}

void TestPam::tooManyFailedFingers()
{
    QVERIFY(startService({enrolled(user, QStringLiteral("thumb"))}));
    const QStringList twoWrong {placeFinger, tryAgain, placeFinger, notRecognised, passwordPrompt};
    // Two sign-ins of two wrong fingers each, the password not given: the
    // count goes on across them.
    for (int signInNumber = 1; signInNumber <= 2; ++signInNumber) {
        std::unique_ptr<PamAuthentication> pam = signIn({stranger, stranger});
        QCOMPARE(pam->result(), QStringLiteral("PAM_AUTH_ERR"));
        QCOMPARE(pam->messages(), twoWrong);
        QCOMPARE(record().failedAttempts, signInNumber * 2);
    }
    // The fifth wrong finger ends this sign-in's tries at once, with the reason.
    std::unique_ptr<PamAuthentication> fifth = signIn({stranger});
    QCOMPARE(fifth->result(), QStringLiteral("PAM_AUTH_ERR"));
    QCOMPARE(fifth->messages(), (QStringList {placeFinger, tooManyAttempts, passwordPrompt}));
    QVERIFY2(fifth->syslogLines().contains(
                 QStringLiteral("fingerprint not recognised for \"alice\", 5 attempts in a row: "
                                "the password is needed")),
        qPrintable(joined(fifth->syslogLines())));

    // The right finger is not even asked for: the password at once, with why.
    const int before = m_fixture.simulator().recordCount();
    std::unique_ptr<PamAuthentication> withheld = signIn({});
    QCOMPARE(withheld->result(), QStringLiteral("PAM_AUTH_ERR"));
    QCOMPARE(withheld->messages(), (QStringList {tooManyAttempts, passwordPrompt}));
    QVERIFY2(withheld->syslogLines().contains(
                 QStringLiteral("fingerprint sign-in not offered to \"alice\": 5 fingerprint "
                                "attempts in a row were not recognised; the password is needed")),
        qPrintable(joined(withheld->syslogLines())));
    QCOMPARE(count(callsSince(before), identify), 0);

    // The password signs in, and is recorded by the line after it.
    std::unique_ptr<PamAuthentication> byPassword = signIn({}, password);
    QCOMPARE(byPassword->result(), QStringLiteral("PAM_SUCCESS"));
    QCOMPARE(byPassword->messages(), (QStringList {tooManyAttempts, passwordPrompt}));
    QCOMPARE(record().failedAttempts, 0);

    // The finger again: offered, and it signs in without the password.
    std::unique_ptr<PamAuthentication> byFinger = signIn({match});
    QCOMPARE(byFinger->result(), QStringLiteral("PAM_SUCCESS"));
    QCOMPARE(byFinger->messages(), QStringList {placeFinger});
    QCOMPARE(state(), 1);
}

void TestPam::matchStartsTheCountAgain()
{
    QVERIFY(startService({enrolled(user, QStringLiteral("thumb"))}));
    // A finger sign-in is not a password sign-in: the time the password was
    // last used stays as it was.
    const qint64 earlier = qint64(std::time(nullptr)) - 3600;
    QString error;
    QVERIFY2(m_fixture.service().recordPasswordSignIn(userUid, earlier, true, &error),
        qPrintable(error));
    for (int i = 0; i < 2; ++i)
        QCOMPARE(signIn({stranger, stranger})->result(), QStringLiteral("PAM_AUTH_ERR"));
    QCOMPARE(record().failedAttempts, 4);
    std::unique_ptr<PamAuthentication> right = signIn({match});
    QCOMPARE(right->result(), QStringLiteral("PAM_SUCCESS"));
    QCOMPARE(right->messages(), QStringList {placeFinger});
    SignInRecord::State after = record();
    QCOMPARE(after.failedAttempts, 0);
    QCOMPARE(after.lastPasswordSignIn.value_or(-1), int64_t(earlier));
    // Four more wrong fingers are four, not eight: the finger is still offered.
    for (int i = 0; i < 2; ++i)
        QCOMPARE(signIn({stranger, stranger})->result(), QStringLiteral("PAM_AUTH_ERR"));
    QCOMPARE(signIn({match})->result(), QStringLiteral("PAM_SUCCESS"));
}

void TestPam::afterTheMachineStarts()
{
    QVERIFY(startService({enrolled(user, QStringLiteral("thumb"))}));
    // The password an hour ago, but before the start: the boot-scoped part is empty.
    QString error;
    QVERIFY2(m_fixture.service().recordPasswordSignIn(
                 userUid, qint64(std::time(nullptr)) - 3600, false, &error),
        qPrintable(error));
    const int before = m_fixture.simulator().recordCount();
    std::unique_ptr<PamAuthentication> first = signIn({}, password);
    QCOMPARE(first->result(), QStringLiteral("PAM_SUCCESS"));
    QCOMPARE(first->messages(), (QStringList {afterStart, passwordPrompt}));
    QVERIFY2(first->syslogLines().contains(
                 QStringLiteral("fingerprint sign-in not offered to \"alice\": no sign-in with "
                                "the password since the machine started")),
        qPrintable(joined(first->syslogLines())));
    QCOMPARE(count(callsSince(before), identify), 0);
    QVERIFY(record().passwordSinceBoot);

    std::unique_ptr<PamAuthentication> second = signIn({match});
    QCOMPARE(second->result(), QStringLiteral("PAM_SUCCESS"));
    QCOMPARE(second->messages(), QStringList {placeFinger});
}

void TestPam::afterAWhile_data()
{
    QTest::addColumn<int>("hoursAgo");
    QTest::addColumn<bool>("offered");
    QTest::newRow("47 hours ago") << 47 << true;
    QTest::newRow("49 hours ago") << 49 << false;
}

void TestPam::afterAWhile()
{
    QFETCH(int, hoursAgo);
    QFETCH(bool, offered);
    QVERIFY(startService({enrolled(user, QStringLiteral("thumb"))}));
    QString error;
    QVERIFY2(m_fixture.service().recordPasswordSignIn(
                 userUid, qint64(std::time(nullptr)) - qint64(hoursAgo) * 3600, true, &error),
        qPrintable(error));
    if (offered) {
        std::unique_ptr<PamAuthentication> pam = signIn({match});
        QCOMPARE(pam->result(), QStringLiteral("PAM_SUCCESS"));
        QCOMPARE(pam->messages(), QStringList {placeFinger});
        return;
    }
    std::unique_ptr<PamAuthentication> pam = signIn({}, password);
    QCOMPARE(pam->result(), QStringLiteral("PAM_SUCCESS"));
    QCOMPARE(pam->messages(), (QStringList {passwordLongAgo, passwordPrompt}));
    QVERIFY2(pam->syslogLines().contains(
                 QStringLiteral("fingerprint sign-in not offered to \"alice\": the last sign-in "
                                "with the password was more than 48 hours ago")),
        qPrintable(joined(pam->syslogLines())));
    // The password brings the finger back.
    QCOMPARE(signIn({match})->result(), QStringLiteral("PAM_SUCCESS"));
}

void TestPam::administratorsReset()
{
    QVERIFY(startService({enrolled(user, QStringLiteral("thumb"))}));
    for (int i = 0; i < 2; ++i)
        signIn({stranger, stranger});
    QCOMPARE(signIn({stranger})->messages(),
        (QStringList {placeFinger, tooManyAttempts, passwordPrompt}));

    // Another user cannot reset it.
    QProcess refused;
    refused.start(QStringLiteral("setpriv"),
        {QStringLiteral("--reuid=%1").arg(userUid), QStringLiteral("--regid=%1").arg(userUid),
            QStringLiteral("--clear-groups"), QStringLiteral(GOODIX_FP_PATH),
            QStringLiteral("reset-lockout"), user});
    QVERIFY(refused.waitForFinished(30000));
    QCOMPARE(QString::fromUtf8(refused.readAllStandardError()),
        QStringLiteral("goodix-fp: only root can reset a user's fingerprint lockout\n"));
    QCOMPARE(refused.exitCode(), 1);
    QCOMPARE(record().failedAttempts, 5);

    // Nor is a user the system does not know reset in anyone's name.
    QProcess unknown;
    startClient(unknown, {QStringLiteral("reset-lockout"), QStringLiteral("nobody-here")});
    QVERIFY(unknown.waitForFinished(30000));
    QCOMPARE(unknown.exitCode(), 1);
    QCOMPARE(QString::fromUtf8(unknown.readAllStandardError()),
        QStringLiteral("goodix-fp: the user \"nobody-here\" is not known\n"));

    // Root can, without the service.
    m_fixture.service().stop();
    QProcess reset;
    startClient(reset, {QStringLiteral("reset-lockout"), user});
    QVERIFY(reset.waitForFinished(30000));
    QCOMPARE(QString::fromUtf8(reset.readAllStandardOutput()),
        QStringLiteral(
            "failed fingerprint attempts of alice reset: the finger is offered again\n"));
    QCOMPARE(reset.exitCode(), 0);
    QCOMPARE(record().failedAttempts, 0);
    QVERIFY(record().passwordSinceBoot);
}

void TestPam::rulesInTheSettings_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<int>("failed");
    QTest::addColumn<bool>("sinceBoot");
    QTest::addColumn<int>("hoursAgo");
    // The message instead of the finger; empty: the finger is offered.
    QTest::addColumn<QString>("withheld");

    QTest::newRow("after failed fingers, off")
        << "failed-fingers-before-password = 0" << 7 << true << 1 << QString();
    QTest::newRow("after 3 failed fingers")
        << "failed-fingers-before-password = 3" << 3 << true << 1 << tooManyAttempts;
    QTest::newRow("after the start, off")
        << "password-after-start = no" << 0 << false << 1 << QString();
    QTest::newRow("after 48 hours, off")
        << "hours-before-password = 0" << 0 << true << 49 << QString();
    QTest::newRow("after 72 hours, 49 hours ago")
        << "hours-before-password = 72" << 0 << true << 49 << QString();
    QTest::newRow("after 72 hours, 73 hours ago")
        << "hours-before-password = 72" << 0 << true << 73 << passwordLongAgo;
    QTest::newRow("a settings file others may change is not read")
        << "hours-before-password = 0\n(group-writable)" << 0 << true << 49 << passwordLongAgo;
}

void TestPam::rulesInTheSettings()
{
    QFETCH(QString, settings);
    QFETCH(int, failed);
    QFETCH(bool, sinceBoot);
    QFETCH(int, hoursAgo);
    QFETCH(QString, withheld);

    QVERIFY(startService({enrolled(user, QStringLiteral("thumb"))}));
    QString error;
    QVERIFY2(m_fixture.service().recordPasswordSignIn(
                 userUid, qint64(std::time(nullptr)) - qint64(hoursAgo) * 3600, sinceBoot, &error),
        qPrintable(error));
    SignInRecord signIns(
        QFile::encodeName(m_fixture.service().runDir() + QStringLiteral("/sign-in")).toStdString(),
        QFile::encodeName(m_fixture.service().keptDir() + QStringLiteral("/sign-in"))
            .toStdString());
    std::string why;
    for (int i = 0; i < failed; ++i)
        QVERIFY2(signIns.addFailedAttempt(uid_t(userUid), nullptr, &why), why.c_str());

    const QString path = m_passwords.filePath(QStringLiteral("sign-in.conf"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(settings.section(QLatin1Char('\n'), 0, 0).toUtf8() + '\n');
    file.close();
    QVERIFY(chmod(QFile::encodeName(path).constData(),
                settings.contains(QLatin1String("(group-writable)")) ? 0664 : 0644)
        == 0);
    m_fingerArguments = QStringList {QStringLiteral("config=") + path};

    if (withheld.isEmpty()) {
        std::unique_ptr<PamAuthentication> pam = signIn({match});
        QCOMPARE(pam->result(), QStringLiteral("PAM_SUCCESS"));
        QCOMPARE(pam->messages(), QStringList {placeFinger});
        return;
    }
    std::unique_ptr<PamAuthentication> pam = signIn({}, password);
    QCOMPARE(pam->result(), QStringLiteral("PAM_SUCCESS"));
    QCOMPARE(pam->messages(), (QStringList {withheld, passwordPrompt}));
}

void TestPam::checkWhoAsks(qint64 realUid, bool offered, const QString &withheld)
{
    const int before = m_fixture.simulator().recordCount();
    std::unique_ptr<PamAuthentication> pam = newSignIn();
    PamAuthentication::Options options;
    options.realUid = realUid;
    QVERIFY2(pam->start(user, options), qPrintable(pam->errorString()));
    if (offered) {
        QVERIFY2(waitForIdentification(), qPrintable(joined(pam->syslogLines())));
        QCOMPARE(m_fixture.simulator().command(QStringLiteral("touch alice-thumb")),
            QStringLiteral("ok identify"));
    }
    checkRun(*pam);
    if (offered) {
        QCOMPARE(pam->result(), QStringLiteral("PAM_SUCCESS"));
        return;
    }
    // The password prompt at once: nothing shown, the sensor never asked.
    QCOMPARE(pam->result(), QStringLiteral("PAM_AUTHINFO_UNAVAIL"));
    QCOMPARE(pam->messages(), QStringList());
    QVERIFY2(pam->syslogLines().contains(withheld), qPrintable(joined(pam->syslogLines())));
    QCOMPARE(callsSince(before), QStringList());
    QCOMPARE(m_fixture.simulator().command(QStringLiteral("pending")), idle);
    QCOMPARE(state(), 1);
}

void TestPam::whoAsks_data()
{
    QTest::addColumn<qint64>("realUid");
    QTest::addColumn<bool>("offered");
    QTest::addColumn<QString>("withheld");
    QTest::newRow("su alice run by bob")
        << qint64(TestUsers::bob.uid) << false
        << QStringLiteral("fingerprint sign-in not offered to \"alice\": asked by \"bob\" (uid "
                          "1002), who is not \"alice\" (uid 1001)");
    // Without a login manager on the bus the present checks decide.
    QTest::newRow("alice's own sudo") << qint64(TestUsers::alice.uid) << true << QString();
    QTest::newRow("a root program (login)") << qint64(-1) << true << QString();
}

void TestPam::whoAsks()
{
    QFETCH(qint64, realUid);
    QFETCH(bool, offered);
    QFETCH(QString, withheld);
    QVERIFY(startService({enrolled(user, QStringLiteral("thumb"))}));
    checkWhoAsks(realUid, offered, withheld);
}

void TestPam::atTheSeat_data()
{
    // Sessions as "id seat uid user active|inactive local|remote".
    QTest::addColumn<QStringList>("sessions");
    QTest::addColumn<qint64>("realUid");
    QTest::addColumn<bool>("offered");
    const qint64 alice = TestUsers::alice.uid;
    const QString notAtSeat = QStringLiteral("fingerprint sign-in not offered to \"alice\": asked "
                                             "by \"alice\" (uid 1001), who has no active session "
                                             "on a local seat");
    QTest::addColumn<QString>("withheld");
    QTest::newRow("alice at the seat")
        << QStringList {"c1 seat0 1001 alice active local"} << alice << true << QString();
    QTest::newRow("no session at all") << QStringList() << alice << false << notAtSeat;
    QTest::newRow("her seat session not the active one")
        << QStringList {"c1 seat0 1001 alice inactive local", "c2 seat0 1002 bob active local"}
        << alice << false << notAtSeat;
    QTest::newRow("an active remote session")
        << QStringList {"c1 seat0 1001 alice active remote"} << alice << false << notAtSeat;
    QTest::newRow("a root program, nobody at the seat")
        << QStringList() << qint64(-1) << true << QString();
}

void TestPam::atTheSeat()
{
    QFETCH(QStringList, sessions);
    QFETCH(qint64, realUid);
    QFETCH(bool, offered);
    QFETCH(QString, withheld);
    QVERIFY(startService({enrolled(user, QStringLiteral("thumb"))}));

    // The login manager: python3-dbusmock's own logind template.
    LogindMock logind(m_fixture.bus().address());
    QVERIFY2(logind.start(), qPrintable(logind.errorString()));
    for (const QString &session : qAsConst(sessions)) {
        const QStringList fields = session.split(QLatin1Char(' '));
        QVERIFY2(logind.addSession(fields[0], fields[2].toUInt(), fields[3],
                     fields[4] == QLatin1String("active"), fields[5] == QLatin1String("remote"),
                     fields[1]),
            qPrintable(logind.errorString()));
    }
    checkWhoAsks(realUid, offered, withheld);
}

void TestPam::stoppedPastItsDeadline()
{
    // Somebody stops a waiting "su alice" after the cue and continues it
    // long after its time, with a touch queued for it meanwhile; alice's
    // own sign-in must go on in the meantime.
    QVERIFY(startService({enrolled(user, QStringLiteral("thumb"))}));
    PamAuthentication::Options options;
    options.moduleArguments = QStringList {QStringLiteral("timeout=2")};
    // The lock counts as held for the budget and giving back (5 s).
    const qint64 budgetMs = 2000;
    const qint64 lockMs = budgetMs + 5000;
    QElapsedTimer sinceStart;
    sinceStart.start();
    std::unique_ptr<PamAuthentication> stopped = newSignIn();
    QVERIFY2(stopped->start(user, options), qPrintable(stopped->errorString()));
    QVERIFY(waitForIdentification());
    QVERIFY(stopped->waitForLine(placeFinger));
    const pid_t stoppedPid = pid_t(stopped->pid());
    QCOMPARE(kill(stoppedPid, SIGSTOP), 0);
    const auto continued = qScopeGuard([stoppedPid] { kill(stoppedPid, SIGCONT); });

    // Within its time the stopped one still holds the reader.
    std::unique_ptr<PamAuthentication> early = newSignIn();
    QVERIFY2(early->start(user, options), qPrintable(early->errorString()));
    checkRun(*early);
    QCOMPARE(early->result(), QStringLiteral("PAM_AUTHINFO_UNAVAIL"));
    QVERIFY2(early->syslogLines().contains(
                 QStringLiteral("fingerprint sign-in not offered to \"alice\": the reader is in "
                                "use by another sign-in or enrollment (claim lock held by process "
                                "%1)")
                     .arg(stoppedPid)),
        qPrintable(joined(early->syslogLines())));

    // Past its deadline a touch is read for it and queued.
    QThread::msleep(ulong(qMax<qint64>(0, budgetMs + 500 - sinceStart.elapsed())));
    QCOMPARE(m_fixture.simulator().command(QStringLiteral("touch alice-thumb")),
        QStringLiteral("ok identify"));

    // Past the lock's deadline alice's own sign-in takes its place.
    QThread::msleep(ulong(qMax<qint64>(0, lockMs + 500 - sinceStart.elapsed())));
    std::unique_ptr<PamAuthentication> own = newSignIn();
    QVERIFY2(own->start(user, options), qPrintable(own->errorString()));
    QVERIFY2(waitForIdentification(), qPrintable(joined(own->syslogLines())));
    QCOMPARE(m_fixture.simulator().command(QStringLiteral("touch alice-thumb")),
        QStringLiteral("ok identify"));
    checkRun(*own);
    QCOMPARE(own->result(), QStringLiteral("PAM_SUCCESS"));
    QVERIFY2(own->syslogLines().contains(
                 QStringLiteral("took the claim lock from process %1 (\"pam-authenticate\"), "
                                "past its deadline")
                     .arg(stoppedPid)),
        qPrintable(joined(own->syslogLines())));

    // Continued, the stopped one finds its time up: its queued match
    // signs nobody in.
    QCOMPARE(kill(stoppedPid, SIGCONT), 0);
    checkRun(*stopped);
    QCOMPARE(stopped->result(), QStringLiteral("PAM_AUTHINFO_UNAVAIL"));
    QVERIFY2(stopped->messages().contains(timedOut), qPrintable(joined(stopped->messages())));
    QCOMPARE(state(), 1);
    QCOMPARE(m_fixture.simulator().command(QStringLiteral("pending")), idle);
}

void TestPam::requesterOfAProcess()
{
    // The bridge judges its caller by the caller's process: a root program
    // whose real uid is bob's (su run by bob) is bob asking.
    int ready[2];
    QVERIFY(pipe(ready) == 0);
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGTERM, SIG_DFL);
        const char byte = setreuid(TestUsers::bob.uid, uid_t(-1)) == 0 ? '1' : '0';
        (void)!write(ready[1], &byte, 1);
        pause();
        _exit(0);
    }
    char byte = '0';
    QVERIFY(read(ready[0], &byte, 1) == 1 && byte == '1');
    close(ready[0]);
    close(ready[1]);
    uid_t uid = 0;
    std::string why;
    const bool read = SignInRequester::realUid(child, &uid, &why);
    const SignInRequester::Verdict forAlice
        = SignInRequester::judgeProcess(child, TestUsers::alice.uid, &why);
    const std::string forAliceWhy = why;
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    QVERIFY2(read, why.c_str());
    QCOMPARE(uint(uid), TestUsers::bob.uid);
    QCOMPARE(forAlice, SignInRequester::Verdict::OtherUser);
    QVERIFY2(QString::fromStdString(forAliceWhy).startsWith(QLatin1String("asked by "))
            && QString::fromStdString(forAliceWhy).contains(QLatin1String("uid 1002")),
        forAliceWhy.c_str());

    // Root's own process acts for whoever sits at the machine.
    QCOMPARE(SignInRequester::judgeProcess(getpid(), TestUsers::alice.uid, &why),
        SignInRequester::Verdict::RootProgram);
    // A caller whose process is gone cannot be told: refused.
    QCOMPARE(SignInRequester::judgeProcess(child, TestUsers::alice.uid, &why),
        SignInRequester::Verdict::Unknown);
    QVERIFY(!SignInRequester::offered(SignInRequester::Verdict::Unknown));
}

// Provides a main() with a QCoreApplication, which Qt's D-Bus and process classes rely on, and
// needs no display.
QTEST_GUILESS_MAIN(TestPam)
#include "tst_pam.moc"

void TestPam::atTheTerminal_data()
{
    // Steps: "touch ..." or "keys:KEYS" once the module waits for a finger,
    // "keys|LINE|KEYS" once LINE is shown, "early:KEYS" at once.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("service");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QStringList>("messages");

    const QString match = QStringLiteral("touch alice-thumb");
    const QString stranger = QStringLiteral("touch mallory-thumb");
    const QString test = PamAuthentication::serviceName;
    // The password module after ours asks with this prompt (answered with
    // a failure by pam-authenticate, so the module fails).
    const QString passwordPrompt = QStringLiteral("prompt: Password: ");

    QTest::newRow("a touch") << QStringList {match} << test << "PAM_SUCCESS"
                             << QStringList {placeFingerOrType};
    QTest::newRow("the right password and Enter")
        << QStringList {"keys:correct-horse\r"} << test << "PAM_SUCCESS"
        << QStringList {placeFingerOrType};
    QTest::newRow("a wrong password and Enter")
        << QStringList {"keys:wrong-horse\r"} << test << "PAM_AUTH_ERR"
        << QStringList {placeFingerOrType};
    QTest::newRow("Enter alone: the password prompt") << QStringList {
        "keys:\r"} << test << "PAM_AUTHTOK_ERR" << QStringList {placeFingerOrType, passwordPrompt};
    // Ctrl-C interrupts the program as at its own prompt; one that catches
    // the signal ends on PAM_ABORT.
    QTest::newRow("Ctrl-C: the sign-in ends")
        << QStringList {"keys:half\x03"} << test << "PAM_ABORT"
        << QStringList {placeFingerOrType, QStringLiteral("signal: SIGINT")};
    QTest::newRow("Backspace and Ctrl-U while typing") << QStringList {
        "keys:nonsense\x15"
        "corx\x7f"
        "rect-horse\r"} << test << "PAM_SUCCESS" << QStringList {placeFingerOrType};
    QTest::newRow("typed before the cue") << QStringList {"early:correct-horse", "keys:\r"} << test
                                          << "PAM_SUCCESS" << QStringList {placeFingerOrType};
    QTest::newRow("a finger not recognised, then the password")
        << QStringList {stranger, "keys|" + tryAgain + "|correct-horse\r"} << test << "PAM_SUCCESS"
        << QStringList {placeFingerOrType, tryAgain, placeFingerOrType};
    QTest::newRow("typing, then a touch") << QStringList {"keys:correct-ho", match} << test
                                          << "PAM_SUCCESS" << QStringList {placeFingerOrType};
    QTest::newRow("gdm-password: nothing offered")
        << QStringList() << "gdm-password"
        << "PAM_AUTHTOK_ERR" << QStringList {passwordPrompt};
    QTest::newRow("kde: nothing offered") << QStringList() << "kde"
                                          << "PAM_AUTHTOK_ERR" << QStringList {passwordPrompt};
}

void TestPam::atTheTerminal()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, service);
    QFETCH(QString, result);
    QFETCH(QStringList, messages);

    QVERIFY(startService({enrolled(user, QStringLiteral("thumb"))}));
    const int before = m_fixture.simulator().recordCount();
    std::unique_ptr<PamAuthentication> pam = newSignIn();
    PamAuthentication::Options options;
    options.onTerminal = true;
    options.catchInterrupt = true;
    options.service = service;
    options.control = QStringLiteral("[success=done abort=die default=ignore]");
    options.linesAfter << QStringLiteral("auth required %1 password=correct-horse try_first_pass")
                              .arg(QStringLiteral(PAM_PASSWORD_CHECK_PATH));
    bool started = false;
    QByteArray typed;
    QElapsedTimer lastStep;
    for (const QString &step : qAsConst(steps)) {
        if (step.startsWith(QLatin1String("early:"))) {
            const QByteArray keys = step.mid(6).toUtf8();
            typed += keys;
            QVERIFY2(pam->start(user, options), qPrintable(pam->errorString()));
            started = true;
            pam->type(keys);
            continue;
        }
        if (!started) {
            QVERIFY2(pam->start(user, options), qPrintable(pam->errorString()));
            started = true;
        }
        if (step.startsWith(QLatin1String("touch "))) {
            QVERIFY2(waitForIdentification(), qPrintable(joined(pam->messages())));
            QCOMPARE(m_fixture.simulator().command(step), QStringLiteral("ok identify"));
            continue;
        }
        const QStringList parts = step.split(QLatin1Char('|'));
        if (parts.size() == 3)
            QVERIFY2(pam->waitForLine(parts.at(1)), qPrintable(joined(pam->messages())));
        else
            QVERIFY2(waitForIdentification(), qPrintable(joined(pam->messages())));
        const QByteArray keys = (parts.size() == 3 ? parts.at(2) : step.mid(5)).toUtf8();
        typed += keys;
        lastStep.start();
        pam->type(keys);
    }
    if (!started)
        QVERIFY2(pam->start(user, options), qPrintable(pam->errorString()));
    checkRun(*pam);
    if (lastStep.isValid())
        qInfo("ended %lld ms after the last keys", lastStep.elapsed());
    QVERIFY2(pam->result() == result,
        qPrintable(
            QStringLiteral("result %1, expected %2; shown %3; log %4")
                .arg(pam->result(), result, joined(pam->messages()), joined(pam->syslogLines()))));
    QStringList shown = pam->messages();
    // What was typed before the cue, the terminal echoed where it stood.
    if (!steps.isEmpty() && steps.first().startsWith(QLatin1String("early:"))) {
        for (QString &line : shown)
            line.remove(steps.first().mid(6));
    }
    QCOMPARE(shown, messages);
    // Not one typed word reached the screen (what came before the cue may
    // have: the terminal echoed it before the module ran).
    if (!steps.isEmpty() && !steps.first().startsWith(QLatin1String("early:"))) {
        for (const QByteArray &word : typed.split(' ')) {
            const QByteArray printable = QByteArray(word).replace('\r', "").left(4);
            if (printable.size() >= 4)
                QVERIFY2(!pam->screen().contains(QString::fromUtf8(printable)),
                    qPrintable(pam->screen()));
        }
    }
    const QStringList calls = callsSince(before);
    if (service != PamAuthentication::serviceName)
        QCOMPARE(count(calls, identify), 0);
    QCOMPARE(state(), 1);
    QCOMPARE(m_fixture.simulator().command(QStringLiteral("pending")), idle);
}

void TestPam::skippedServices_data()
{
    QTest::addColumn<QString>("service");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("offered");

    const QString test = PamAuthentication::serviceName;
    QTest::newRow("gdm-password by default") << "gdm-password" << QStringList() << false;
    QTest::newRow("kde by default") << "kde" << QStringList() << false;
    QTest::newRow("gdm-fingerprint is not gdm-password")
        << "gdm-fingerprint" << QStringList() << true;
    QTest::newRow("a list of one's own")
        << test << QStringList {"skip-services=lightdm," + test} << false;
    QTest::newRow("a list of one's own replaces the default")
        << "gdm-password" << QStringList {QStringLiteral("skip-services=lightdm")} << true;
    QTest::newRow("an empty list skips nothing")
        << "kde" << QStringList {QStringLiteral("skip-services=")} << true;
}

void TestPam::skippedServices()
{
    QFETCH(QString, service);
    QFETCH(QStringList, options);
    QFETCH(bool, offered);

    QVERIFY(startService({enrolled(user, QStringLiteral("thumb"))}));
    const int before = m_fixture.simulator().recordCount();
    std::unique_ptr<PamAuthentication> pam = newSignIn();
    PamAuthentication::Options pamOptions;
    pamOptions.service = service;
    pamOptions.moduleArguments = options;
    QVERIFY2(pam->start(user, pamOptions), qPrintable(pam->errorString()));
    if (offered) {
        QVERIFY(waitForIdentification());
        QCOMPARE(m_fixture.simulator().command(QStringLiteral("touch alice-thumb")),
            QStringLiteral("ok identify"));
    }
    checkRun(*pam);
    if (offered) {
        QCOMPARE(pam->result(), QStringLiteral("PAM_SUCCESS"));
        QCOMPARE(pam->messages(), QStringList {placeFinger});
        return;
    }
    // Nothing shown, nothing asked of the service: the module ignored, the
    // stack of its one line has nothing that let the user in.
    QCOMPARE(pam->result(), QStringLiteral("PAM_PERM_DENIED"));
    QCOMPARE(pam->messages(), QStringList());
    QCOMPARE(callsSince(before), QStringList());
    QCOMPARE(state(), 1);
}
