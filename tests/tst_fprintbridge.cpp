// goodix-fprint-bridge on the private bus, in front of the real daemon with
// the simulated sensor: the claim model, authorization (polkit's decisions
// from python3-dbusmock, callers of other uids through setpriv), the safety
// rule, the results of scans, the stages of an enrollment, and two people
// enrolling through the desktops' sequences and signing in.
#include "bridgeprocess.h"
#include "filetree.h"
#include "fprintcallerprocess.h"
#include "logindmock.h"
#include "polkitmock.h"
#include "servicefixture.h"
#include "testusers.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <ctime>
#include <memory>
#include <unistd.h>

namespace {

// The well-known fprintd D-Bus names, under which the bridge answers. The constants are compared
// as text with what callers print, so devicePath is both the object that calls go to and the value
// expected from GetDevices and GetDefaultDevice.
const QString fprintService = QStringLiteral("net.reactivated.Fprint");
const QString devicePath = QStringLiteral("/net/reactivated/Fprint/Device/0");
const QString deviceInterface = QStringLiteral("net.reactivated.Fprint.Device");
// The three polkit actions are granted per uid through PolkitMock::setAllowed. As the
// authorization table shows, verify or enroll is enough to claim for oneself, and setusername is
// needed on top of one of them to name somebody else.
const QString verifyAction = QStringLiteral("net.reactivated.fprint.device.verify");
const QString enrollAction = QStringLiteral("net.reactivated.fprint.device.enroll");
const QString setUsernameAction = QStringLiteral("net.reactivated.fprint.device.setusername");

const QString alice = QLatin1String(TestUsers::alice.name);
const QString bob = QLatin1String(TestUsers::bob.name);
const uint aliceUid = TestUsers::alice.uid;
const uint bobUid = TestUsers::bob.uid;
const QString mallory = QLatin1String(TestUsers::mallory.name);
const uint malloryUid = TestUsers::mallory.uid;
const uint nobodyUid = TestUsers::nobody.uid;

// Completes a short error name: error("ClaimDevice") gives
// "net.reactivated.Fprint.Error.ClaimDevice". The result is compared on its own with what call()
// returns, and behind "METHOD " with the lines of a caller process.
QString error(const char *name)
{
    return QStringLiteral("net.reactivated.Fprint.Error.") + QLatin1String(name);
}

// Called like a function, it makes the tree entry for one user's finger, which startAll() then
// lays out below the service's root. Entries written by hand, such as "bob/.thumb=x" or the bare
// folder "bob/", can stand beside it in the same list.
const auto enrolled = &SimulatorControl::templateFile;

// The one finger most cases enroll for alice, and the simulator command that presents that same
// finger. A touch is named PERSON-FINGER, so "touch mallory-thumb" presents a finger that matches
// no template of alice's.
const QString aliceFinger = QStringLiteral("right-index-finger");
const QString aliceTouch = QStringLiteral("touch alice-right-index-finger");

using Caller = FprintCallerProcess;

} // namespace

// Each case lays out a template tree, starts the daemon and the bridge on a private bus through
// startAll(), and drives the bridge either over connections of the test process, which is root, or
// through caller processes of a chosen uid that print one line per answer. The simulated sensor
// supplies the touches, and the daemon's own state and pending operations are checked beside the
// bridge's answers. The bus outlives the cases, while daemon, bridge, login manager and
// connections end in cleanup(), so no claim or scan carries over into the next case.
class TestFprintBridge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls initTestCase and cleanupTestCase once, and init and cleanup around each data
    // row. A slot ending in _data fills the table for the slot with the same name before it.
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void claimModel_data();
    void claimModel();
    void claimedOutsideTheBridge_data();
    void claimedOutsideTheBridge();
    void claimerLeavingFreesClaimAndScan_data();
    void claimerLeavingFreesClaimAndScan();
    void verifyResults_data();
    void verifyResults();
    void forgedStatusIsIgnored();
    void serviceLeavesDuringScan();
    void enrollmentStages_data();
    void enrollmentStages();
    void twoPeopleEnrollAndSignIn_data();
    void twoPeopleEnrollAndSignIn();
    void authorization_data();
    void authorization();
    void authorizationAsksForTheCaller();
    void polkitAbsent();
    void hungAuthorizationDelaysNobodyElse();
    void floodOfWaitingCallsIsCapped();
    void verificationOffered_data();
    void verificationOffered();
    void listingAndDeleting();
    void managerListsTheReader();
    void startsTheReadersServiceBesideItself();
    void resultsGoToTheClaimantAlone_data();
    void resultsGoToTheClaimantAlone();
    void idleClaimYields_data();
    void idleClaimYields();
    void offerFollowsTheAskingProcess_data();
    void offerFollowsTheAskingProcess();
    void stoppedServiceStallsOnlyItsOperation();

private:
    // Returns a bool and logs the reason with qWarning, because QVERIFY returns without a value
    // and cannot be used in a function that has a result. Callers wrap the call in QVERIFY so that
    // a failed start ends the case.
    bool startAll(const QStringList &tree,
        const ServiceFixture::Options &options = ServiceFixture::Options());
    // Opens a further connection to the private bus. Cases name it "caller%1" with
    // m_connections++, since cleanup() closes exactly the names from caller0 up to that count; a
    // connection under another name would stay open with its claim.
    QDBusConnection connection(const QString &name) { return m_fixture.bus().connect(name); }
    // "ok", "ok RESULT" or the error's name.
    QString call(const QDBusConnection &connection, const QString &method,
        const QVariantList &arguments = {});
    // Runs `steps` to their end in a process of `uid` and returns the lines it printed. The
    // process is gone afterwards, and with it any claim it had not released.
    QStringList runCaller(uint uid, const QStringList &steps);
    // One step of `uid`'s between two "clock" lines.
    QStringList runCallerTimed(uint uid, const QString &step)
    {
        // Gives three lines: a clock, the answer to the step, and a second clock. The answer is
        // therefore at index 1, and clockAt() on 2 and 0 gives the time it took.
        return runCaller(uid, {QStringLiteral("clock"), step, QStringLiteral("clock")});
    }
    // Asks the daemon directly, past the bridge. The cases expect 1 for a reader that is free and
    // 2 for one that is claimed.
    int daemonState() { return m_fixture.proxy().state(); }

    // Starts the login manager with one session of `uid` on seat0:
    // "active", "inactive" or "remote"; none at all for "".
    bool startLogind(uint uid, const QString &user, const QString &session);

    // The accounts of alice, bob, mallory and nobody that caller processes run as. They are
    // installed once, before the bus is started.
    TestUsers m_users;
    // Owns the private bus, the daemon and the simulator. The bus runs from initTestCase() on,
    // while the daemon is started and stopped for each case.
    ServiceFixture m_fixture;
    // Null until startAll() has got as far as the bridge, so cleanup() has to test it after a
    // start that failed earlier.
    std::unique_ptr<BridgeProcess> m_bridge;
    // Kept from case to case, so its list of checks keeps growing and cases count from the size
    // they found. init() starts it again if a case stopped it.
    std::unique_ptr<PolkitMock> m_polkit;
    // Null means that no login manager is on the bus, which is a situation of its own in the
    // session rules and not the same as a session that is inactive.
    std::unique_ptr<LogindMock> m_logind;
    // How many "callerN" connections the present case opened; also the number the next one gets.
    int m_connections = 0;
};

// A skip in here skips the whole test, so a run without root reports no failures. The order
// matters: the accounts come first, and the bus must run before its address can be taken apart and
// handed to the polkit mock.
void TestFprintBridge::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("needs root: callers of other uids, and the daemon's mount namespace");
    QVERIFY2(m_users.install(), qPrintable(m_users.errorString()));
    QVERIFY2(m_fixture.startBus(), qPrintable(m_fixture.errorString()));
    // Callers of other uids reach the bus's socket.
    const QString socket
        = m_fixture.bus().address().section(QLatin1Char('='), 1).section(QLatin1Char(','), 0, 0);
    // For an address such as "unix:path=/tmp/b/bus,guid=1f", the text after the first '=' and up
    // to the next comma is "/tmp/b/bus". Its directory gets mode 0755, because a process of
    // another uid needs the execute bit on the directory to reach the socket inside.
    QVERIFY(QFile::setPermissions(QFileInfo(socket).path(),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther
            | QFile::ReadGroup | QFile::ExeGroup));
    // Created here but not started; init() starts it before the first case.
    m_polkit = std::make_unique<PolkitMock>(m_fixture.bus().address());
}

// Brings polkit back to granting nothing before each row, so a row's answers depend on its own
// grants alone. Root has no entry, since the bridge does not ask polkit about root.
void TestFprintBridge::init()
{
    // Not running before the first case, after polkitAbsent() stopped it, and after
    // startsTheReadersServiceBesideItself() replaced it for the restarted bus.
    if (!m_polkit->isRunning())
        QVERIFY2(m_polkit->start(), qPrintable(m_polkit->errorString()));
    QVERIFY(m_polkit->setAllowed(aliceUid, {}));
    QVERIFY(m_polkit->setAllowed(bobUid, {}));
    QVERIFY(m_polkit->setAllowed(malloryUid, {}));
    QVERIFY(m_polkit->setAllowed(nobodyUid, {}));
    // hungAuthorizationDelaysNobodyElse() and floodOfWaitingCallsIsCapped() hold alice's checks
    // back. If one of them failed halfway, the setting would otherwise stall every later case in
    // which alice is the caller.
    QVERIFY(m_polkit->setHang(aliceUid, false));
}

// Runs after failed rows too, so it assumes nothing about how far the case came: the bridge may
// not exist, and the daemon may be stopped by a signal or already gone.
void TestFprintBridge::cleanup()
{
    for (int i = 0; i < m_connections; ++i)
        m_fixture.bus().disconnect(QStringLiteral("caller%1").arg(i));
    m_connections = 0;
    // stoppedServiceStallsOnlyItsOperation() may fail between SIGSTOP and SIGCONT, and a stopped
    // process does not act on a termination request until it is continued. The test for a positive
    // pid matters: kill() with 0 would signal the test's own process group, and with -1 nearly
    // every process.
    if (m_fixture.service().pid() > 0)
        ::kill(pid_t(m_fixture.service().pid()), SIGCONT);
    m_logind.reset();
    // The bridge ends before the daemon does, so it does not have to deal with a service that
    // disappears during the teardown.
    if (m_bridge) {
        m_bridge->stop();
        m_bridge.reset();
    }
    // Also reached when the case stopped the daemon itself, as serviceLeavesDuringScan() and
    // managerListsTheReader() do.
    m_fixture.stop();
}

void TestFprintBridge::cleanupTestCase()
{
    // The mock is a client of the private bus, so it ends while m_fixture still has that bus
    // running.
    m_polkit.reset();
}

// Lays out the templates, starts the daemon, records the password sign-ins and starts the bridge,
// in this order. The tree is in place before the daemon runs, and the records before the bridge
// can be asked to verify. On failure, whatever was started is left for cleanup().
bool TestFprintBridge::startAll(const QStringList &tree, const ServiceFixture::Options &options)
{
    // `tree` may be empty: then no user has a finger, which the enrollment cases start from.
    if (!FileTree::make(m_fixture.service().root(), tree)) {
        qWarning("cannot lay out the template tree");
        return false;
    }
    if (!m_fixture.start(options)) {
        qWarning("%s", qPrintable(m_fixture.errorString()));
        return false;
    }
    // Each user signed in with the password a moment ago: the finger is offered.
    for (const uint uid : {0u, TestUsers::alice.uid, TestUsers::bob.uid, TestUsers::mallory.uid,
             TestUsers::nobody.uid}) {
        // Hides the helper error() inside the loop; here it is only the text for the warning.
        QString error;
        // The time is the present one in seconds since the epoch, so each record is fresh for the
        // length of a case. Root and nobody get one as well, since cases run callers under those
        // uids too.
        if (!m_fixture.service().recordPasswordSignIn(
                uid, qint64(std::time(nullptr)), true, &error)) {
            qWarning("%s", qPrintable(error));
            return false;
        }
    }
    // Assigned before start(), so that a bridge which failed to start still has its log and its
    // error text, and is stopped by cleanup().
    m_bridge = std::make_unique<BridgeProcess>(m_fixture.bus(), m_fixture.service());
    if (!m_bridge->start()) {
        qWarning("%s", qPrintable(m_bridge->errorString()));
        return false;
    }
    return true;
}

// Calls a method of the device and turns the reply into one string that a table can hold, so
// successes and errors are compared in the same way. It blocks the test, which makes it unsuitable
// where a touch has to follow while the call is still open.
QString TestFprintBridge::call(
    const QDBusConnection &connection, const QString &method, const QVariantList &arguments)
{
    QDBusMessage message
        = QDBusMessage::createMethodCall(fprintService, devicePath, deviceInterface, method);
    message.setArguments(arguments);
    // Thirty seconds is well above the five seconds the bridge's calls to the daemon are bounded
    // by. A bridge that does not answer at all shows up as the bus's own NoReply error, which no
    // table expects.
    const QDBusMessage reply = connection.call(message, QDBus::Block, 30000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return reply.errorName();
    if (reply.arguments().isEmpty())
        return QStringLiteral("ok");
    // Looks at the first value alone. A list is joined with commas, so the fingers left-thumb and
    // right-thumb come out as "ok left-thumb,right-thumb".
    const QVariant value = reply.arguments().first();
    return QStringLiteral("ok ")
        + (value.type() == QVariant::StringList ? value.toStringList().join(QLatin1Char(','))
                                                : value.toString());
}

QStringList TestFprintBridge::runCaller(uint uid, const QStringList &steps)
{
    // Local on purpose: the process and its bus connection end with this function, so two calls of
    // runCaller() are two different callers for the bridge.
    Caller caller(m_fixture.bus().address(), uid, steps);
    return caller.finish();
}

// The table tells three refusals apart: AlreadyInUse when another connection holds the device or a
// scan is in the way, ClaimDevice when nobody holds it, and NoActionInProgress when the claim is
// there but no matching scan runs.
void TestFprintBridge::claimModel_data()
{
    // Each step: "CONNECTION METHOD [ARGUMENT]=EXPECTED", connections A and B
    // of root (which needs no authorization).
    QTest::addColumn<QStringList>("steps");

    // Shorthands for the refusals that recur below; the other errors are spelled out in their
    // rows.
    const QString inUse = error("AlreadyInUse");
    const QString notClaimed = error("ClaimDevice");
    const QString badFinger = error("InvalidFingername");
    // A running scan protects the claim from any new one, even one for the same user or from the
    // holder itself. After VerifyStop and Release the same request of B's succeeds.
    QTest::newRow("a second claimer while a scan runs") << QStringList {"A Claim alice=ok",
        "A VerifyStart any=ok", "B Claim bob=" + inUse, "B Claim alice=" + inUse,
        "A Claim alice=" + inUse, "A VerifyStop=ok", "A Release=ok", "B Claim bob=ok"};
    // B takes the claim over without A having released it. While B holds it, A's calls get
    // AlreadyInUse, as for any other caller; once B has released it, A gets ClaimDevice. B's own
    // second claim is refused, so yielding is for another connection and not for the holder.
    QTest::newRow("an idle claim yields to root's") << QStringList {"A Claim alice=ok",
        "B Claim bob=ok", "A Release=" + inUse, "A VerifyStart any=" + inUse,
        "B Claim bob=" + inUse, "B Release=ok", "A Release=" + notClaimed};
    // B's Release is refused and must leave A's claim intact, which A's successful Release right
    // after it shows. With no holder left, both get the same ClaimDevice.
    QTest::newRow("release by another sender") << QStringList {"A Claim alice=ok",
        "B Release=" + inUse, "A Release=ok", "A Release=" + notClaimed, "B Release=" + notClaimed};
    // The claim belongs to the connection, not to the uid: both callers are root here, and B is
    // still refused. DeleteEnrolledFingers names its user itself and needs no claim, yet it too
    // waits for the device to be free.
    QTest::newRow("scans by another sender") << QStringList {"A Claim alice=ok",
        "B VerifyStart any=" + inUse, "B VerifyStop=" + inUse, "B EnrollStart right-thumb=" + inUse,
        "B EnrollStop=" + inUse, "B DeleteEnrolledFingers2=" + inUse,
        "B DeleteEnrolledFinger right-thumb=" + inUse, "B DeleteEnrolledFingers alice=" + inUse};
    // Covers the calls that act on the claimed user. Without a claim there is no user to act on,
    // so they are refused before a finger name counts.
    QTest::newRow("nothing without a claim") << QStringList {"A VerifyStart any=" + notClaimed,
        "A VerifyStop=" + notClaimed, "A EnrollStart right-thumb=" + notClaimed,
        "A EnrollStop=" + notClaimed, "A DeleteEnrolledFingers2=" + notClaimed};
    // Stopping is not idempotent: a stop without its scan is an error even for the rightful
    // holder.
    QTest::newRow("stopping what does not run")
        << QStringList {"A Claim alice=ok", "A VerifyStop=" + error("NoActionInProgress"),
               "A EnrollStop=" + error("NoActionInProgress")};
    // A running verification blocks an enrollment, a second verification and a deletion.
    // EnrollStop does not end a verification but reports NoActionInProgress, so a stop has to
    // match the kind of scan. After VerifyStop the same claim can go on to enroll.
    QTest::newRow("one scan at a time") << QStringList {"A Claim alice=ok", "A VerifyStart any=ok",
        "A EnrollStart right-thumb=" + inUse, "A VerifyStart any=" + inUse,
        "A DeleteEnrolledFingers2=" + inUse, "A EnrollStop=" + error("NoActionInProgress"),
        "A VerifyStop=ok", "A EnrollStart right-thumb=ok", "A EnrollStop=ok"};
    // "any" and the empty name mean any enrolled finger to VerifyStart alone, and are wrong for
    // enrolling or deleting. A proper name without a print, such as left-thumb here, gives
    // NoEnrolledPrints instead of InvalidFingername. The last step leaves a scan running, which
    // the Release at the end of claimModel() has to end.
    QTest::newRow("finger names") << QStringList {"A Claim alice=ok",
        "A EnrollStart any=" + badFinger, "A EnrollStart =" + badFinger,
        "A EnrollStart thumb=" + badFinger, "A VerifyStart left-pinky=" + badFinger,
        "A DeleteEnrolledFinger any=" + badFinger,
        "A DeleteEnrolledFinger left-thumb=" + error("NoEnrolledPrints"),
        "A VerifyStart left-thumb=" + error("NoEnrolledPrints"), "A VerifyStart =ok"};
    // A user's templates lie in a folder with the user's name below the root, so a name with a
    // slash or a leading dot could point somewhere else and is refused before it is used as a
    // path. The valid claim at the end shows that the refusals left nothing claimed.
    QTest::newRow("names that are no user") << QStringList {"A Claim ../alice=" + error("Internal"),
        "A Claim .alice=" + error("Internal"), "A Claim a/b=" + error("Internal"),
        "A ListEnrolledFingers ..=" + error("Internal"), "A Claim alice=ok"};
}

void TestFprintBridge::claimModel()
{
    QFETCH(QStringList, steps);
    QVERIFY(startAll({enrolled(alice, aliceFinger)}));
    // Both connections belong to the test process and so to root, which lets the rows test the
    // claim rules without any polkit grant.
    const QDBusConnection a = connection(QStringLiteral("caller%1").arg(m_connections++));
    const QDBusConnection b = connection(QStringLiteral("caller%1").arg(m_connections++));
    for (const QString &step : qAsConst(steps)) {
        // A step is cut at its first '=': "B Claim bob=ok" gives the action "B Claim bob" and the
        // expected answer "ok".
        const QString action = step.section(QLatin1Char('='), 0, 0);
        const QString expected = step.section(QLatin1Char('='), 1);
        // The split keeps empty parts. "A VerifyStop" gives two words and sends no argument, while
        // "A VerifyStart =ok" leaves "A VerifyStart " with a third, empty word and sends an empty
        // string.
        const QStringList words = action.split(QLatin1Char(' '));
        QVariantList arguments;
        if (words.size() > 2)
            arguments << words.at(2);
        else if (action.endsWith(QLatin1Char(' ')))
            arguments << QString();
        // The connection's letter stands on both sides, so it cannot change the result but appears
        // in the message when a step fails.
        QCOMPARE(words.at(0) + QLatin1Char(' ')
                + call(words.at(0) == QLatin1String("A") ? a : b, words.at(1), arguments),
            words.at(0) + QLatin1Char(' ') + expected);
    }
    // Whatever happened, no scan is left running once the claim is given
    // back.
    call(a, QStringLiteral("Release"));
    // The answers are not compared: depending on the row, A or B holds the claim or neither does,
    // and the one without it gets an error.
    call(b, QStringLiteral("Release"));
    // The simulator's reply counts the library operations that still wait for a finger. Both have
    // to be zero, otherwise the reader would go on scanning for nobody.
    QVERIFY(m_fixture.simulator().waitForPending(QStringLiteral("ok enroll=0 identify=0")));
    QCOMPARE(daemonState(), 1);
}

// The reader can be taken in two places: by the lock file that sign-ins share, or in the daemon
// itself. The bridge has to respect each of them when the other is free.
void TestFprintBridge::claimedOutsideTheBridge_data()
{
    QTest::addColumn<QString>("holder");
    QTest::newRow("the claim lock held by another sign-in") << "lock";
    QTest::newRow("the daemon claimed by a root caller without the lock") << "daemon";
}

void TestFprintBridge::claimedOutsideTheBridge()
{
    QFETCH(QString, holder);
    QVERIFY(startAll({enrolled(alice, aliceFinger)}));
    QProcess lockHolder;
    if (holder == QLatin1String("lock")) {
        // With --no-fork, flock replaces itself by the command, so the process that QProcess knows
        // is the one holding the lock and killing it frees the lock. Without it, the sleep would
        // live on as a child and keep the file locked.
        lockHolder.start(QStringLiteral("flock"),
            {QStringLiteral("--no-fork"),
                m_fixture.service().runDir() + QStringLiteral("/claim.lock"),
                QStringLiteral("sleep"), QStringLiteral("60")});
        QVERIFY(lockHolder.waitForStarted());
        QTRY_VERIFY(QFile::exists(m_fixture.service().runDir() + QStringLiteral("/claim.lock")));
        // flock creates the file just before it locks it, so the file being there does not yet
        // mean the lock is taken. The pause covers the step between the two.
        QThread::msleep(200);
    } else {
        // Claims the daemon for carol directly, past the bridge and without the lock file, so the
        // bridge can learn of it from the daemon alone.
        QDBusPendingReply<> claimed = m_fixture.proxy().Claim(QStringLiteral("carol"), true);
        claimed.waitForFinished();
        QVERIFY(!claimed.isError());
    }
    const QDBusConnection a = connection(QStringLiteral("caller%1").arg(m_connections++));
    // Built by hand instead of through call(), because the text of the error is examined as well
    // and call() returns nothing but its name.
    QDBusMessage claim
        = QDBusMessage::createMethodCall(fprintService, devicePath, deviceInterface, "Claim");
    claim << alice;
    const QDBusMessage refusal = a.call(claim, QDBus::Block, 30000);
    QCOMPARE(refusal.errorName(), error("AlreadyInUse"));
    // The refusal names neither the other holder's process nor its user.
    QVERIFY2(!refusal.errorMessage().contains(QString::number(lockHolder.processId()))
            && !refusal.errorMessage().contains(QLatin1String("process"))
            && !refusal.errorMessage().contains(QLatin1String("carol")),
        qPrintable(refusal.errorMessage()));
    // The other holder's claim is left as it was.
    QCOMPARE(daemonState(), holder == QLatin1String("lock") ? 1 : 2);
    // The lock goes with its process, so the test waits for the end before claiming again. In the
    // daemon's row the process was not started, and both calls return at once.
    lockHolder.kill();
    lockHolder.waitForFinished();
    // The claim made directly has to be given back in the same way, for the same user, since the
    // bridge does not own it.
    if (holder == QLatin1String("daemon")) {
        QDBusPendingReply<> released = m_fixture.proxy().Claim(QStringLiteral("carol"), false);
        released.waitForFinished();
        QVERIFY(!released.isError());
    }
    // The same connection that was refused now succeeds, so the refusal left no trace in the
    // bridge.
    QCOMPARE(call(a, QStringLiteral("Claim"), {alice}), QStringLiteral("ok"));
}

// A caller can go by closing its connection in an orderly way or by being killed, and in neither
// case does it send a stop or a Release. The bridge has to notice the departure from the bus and
// end the kind of scan that was running.
void TestFprintBridge::claimerLeavingFreesClaimAndScan_data()
{
    QTest::addColumn<bool>("killed");
    QTest::addColumn<QString>("scan");
    QTest::newRow("verifying, disconnects") << false << "VerifyStart:any";
    QTest::newRow("verifying, killed") << true << "VerifyStart:any";
    QTest::newRow("enrolling, killed") << true << "EnrollStart:left-thumb";
}

void TestFprintBridge::claimerLeavingFreesClaimAndScan()
{
    QFETCH(bool, killed);
    QFETCH(QString, scan);
    QVERIFY(startAll({enrolled(alice, aliceFinger)}));
    {
        // "ready" is printed after both calls were answered, and "hold" keeps the process on the
        // bus until finish() lets it go on. The inner block makes sure that the caller is gone
        // altogether before the checks after it.
        Caller caller(m_fixture.bus().address(), 0,
            {QStringLiteral("call:Claim:alice"), QStringLiteral("call:") + scan,
                QStringLiteral("ready"), QStringLiteral("hold")});
        QVERIFY2(caller.waitForLine(QStringLiteral("ready")),
            qPrintable(caller.lines().join(QLatin1Char('|'))));
        // Makes sure the right kind of scan has reached the library before the caller goes;
        // otherwise the case could pass with nothing to clean up.
        QVERIFY(m_fixture.simulator().waitForPending(scan.startsWith(QLatin1String("Verify"))
                ? QStringLiteral("ok enroll=0 identify=1")
                : QStringLiteral("ok enroll=1 identify=0")));
        QCOMPARE(daemonState(), 2);
        // kill() gives the process no chance to say anything. finish() lets "hold" end, and since
        // no step follows it, the process leaves without a Release.
        if (killed)
            caller.kill();
        else
            caller.finish();
    }
    // The caller's end travels over the bus to the bridge and from there to the daemon, so both
    // the scan and the claim are waited for instead of being checked once.
    QVERIFY(m_fixture.simulator().waitForPending(QStringLiteral("ok enroll=0 identify=0")));
    QTRY_COMPARE(daemonState(), 1);
    // The touch that follows answers nobody.
    QVERIFY_SIMULATOR(m_fixture.simulator(), aliceTouch);
    // A claim for another user by a new connection shows that the bridge, too, has forgotten the
    // old claimer and not just the daemon.
    const QDBusConnection b = connection(QStringLiteral("caller%1").arg(m_connections++));
    QCOMPARE(call(b, QStringLiteral("Claim"), {bob}), QStringLiteral("ok"));
}

// Each status line ends in "done" or "more". "done" ends the scan and with it the client's wait,
// while "more" tells the client to go on waiting for a touch.
void TestFprintBridge::verifyResults_data()
{
    QTest::addColumn<QStringList>("touches");
    QTest::addColumn<QStringList>("statuses");

    QTest::newRow("match") << QStringList {aliceTouch}
                           << QStringList {"VerifyStatus verify-match done"};
    // The finger is a good capture but matches none of alice's templates, so the scan ends with a
    // verdict and not with a retry.
    QTest::newRow("no match") << QStringList {"touch mallory-thumb"}
                              << QStringList {"VerifyStatus verify-no-match done"};
    // A poor capture is no verdict: two of them give two retries, and the third touch within the
    // same scan still matches.
    QTest::newRow("poor captures, then a match")
        << QStringList {aliceTouch + " poor", aliceTouch + " poor", aliceTouch}
        << QStringList {"VerifyStatus verify-retry-scan more",
               "VerifyStatus verify-retry-scan more", "VerifyStatus verify-match done"};
    // An error reported by the library is shown as a retry and not as a failed match, so a fault
    // of the reader does not count against the user. The scan stays open, and for that reason the
    // row ends in "more".
    QTest::newRow("a library error") << QStringList {"report identify -7 0"}
                                     << QStringList {"VerifyStatus verify-retry-scan more"};
}

void TestFprintBridge::verifyResults()
{
    QFETCH(QStringList, touches);
    QFETCH(QStringList, statuses);
    QVERIFY(startAll({enrolled(alice, aliceFinger)}));
    QVERIFY(m_polkit->setAllowed(aliceUid, {verifyAction}));
    // Decides how the case finishes: with "done" the caller goes on to VerifyStop and Release by
    // itself, with "more" it stays in its wait.
    const bool ends = statuses.last().endsWith(QLatin1String(" done"));
    // The empty name in "call:Claim:" claims for the caller's own user. "wait:verify" prints each
    // status until one is done, so the two steps after it run only in the rows that end.
    Caller caller(m_fixture.bus().address(), aliceUid,
        {QStringLiteral("call:Claim:"), QStringLiteral("call:VerifyStart:any"),
            QStringLiteral("ready"), QStringLiteral("wait:verify"),
            QStringLiteral("call:VerifyStop"), QStringLiteral("call:Release")});
    QVERIFY2(caller.waitForLine(QStringLiteral("ready")),
        qPrintable(caller.lines().join(QLatin1Char('|'))));
    for (const QString &touch : qAsConst(touches)) {
        // A touch counts only while an identification waits for it. After a poor capture the scan
        // has to be armed again, so this is checked before every touch and not just once.
        QVERIFY(m_fixture.simulator().waitForPending(QStringLiteral("ok enroll=0 identify=1")));
        QVERIFY_SIMULATOR(m_fixture.simulator(), touch);
    }
    QStringList expected {"Claim ok", "VerifyStart ok", "ready"};
    expected << statuses;
    if (ends) {
        expected << "VerifyStop ok"
                 << "Release ok";
        QCOMPARE(caller.finish(), expected);
    } else {
        // A scan that goes on keeps the reader waiting for the next touch.
        QTRY_COMPARE(caller.lines(), expected);
        // The bridge has to arm a new identification after the library's error, without any
        // further call from the client.
        QVERIFY(m_fixture.simulator().waitForPending(QStringLiteral("ok enroll=0 identify=1")));
    }
}

// Sends a made-up result ahead of the real one. The real touch is one that does not match, so the
// two would lead to different answers and the caller's single final status tells which one the
// bridge used.
void TestFprintBridge::forgedStatusIsIgnored()
{
    QVERIFY(startAll({enrolled(alice, aliceFinger)}));
    QVERIFY(m_polkit->setAllowed(aliceUid, {verifyAction}));
    Caller caller(m_fixture.bus().address(), aliceUid,
        {QStringLiteral("call:Claim:"), QStringLiteral("call:VerifyStart:any"),
            QStringLiteral("ready"), QStringLiteral("wait:verify")});
    QVERIFY(caller.waitForLine(QStringLiteral("ready")));
    // The scan has to be waiting already, because a status that arrives without one could be
    // dropped for that reason alone and would prove nothing.
    QVERIFY(m_fixture.simulator().waitForPending(QStringLiteral("ok enroll=0 identify=1")));
    // Any connection may send a signal that looks like the daemon's: a
    // match for alice, from the test's own connection.
    QDBusMessage forged = QDBusMessage::createSignal(
        ServiceProcess::objectPath, ServiceProcess::interfaceName, QStringLiteral("VerifyStatus"));
    forged << alice << 0 << QStringLiteral("{\n}\n");
    QVERIFY(m_fixture.bus().connection().send(forged));
    // Comes before the touch, so the made-up signal is ahead of the daemon's real one. Had the
    // bridge taken it, the caller's first final status would be verify-match.
    QVERIFY(m_fixture.sync());
    QVERIFY_SIMULATOR(m_fixture.simulator(), QStringLiteral("touch mallory-thumb"));
    QCOMPARE(caller.finish(),
        (QStringList {"Claim ok", "VerifyStart ok", "ready", "VerifyStatus verify-no-match done"}));
}

// The daemon is killed while a scan waits. The client has to get a final status, or it would wait
// forever, and its claim at the bridge outlives the daemon: VerifyStop and Release succeed, while
// a new scan has no service to run on and gives Internal.
void TestFprintBridge::serviceLeavesDuringScan()
{
    QVERIFY(startAll({enrolled(alice, aliceFinger)}));
    // Run as root, so polkit plays no part. The second VerifyStart comes after the daemon is dead,
    // and the private bus has no way to start another.
    Caller caller(m_fixture.bus().address(), 0,
        {QStringLiteral("call:Claim:alice"), QStringLiteral("call:VerifyStart:any"),
            QStringLiteral("ready"), QStringLiteral("wait:verify"),
            QStringLiteral("call:VerifyStop"), QStringLiteral("call:VerifyStart:any"),
            QStringLiteral("call:Release")});
    QVERIFY(caller.waitForLine(QStringLiteral("ready")));
    ::kill(pid_t(m_fixture.service().pid()), SIGKILL);
    QCOMPARE(caller.finish(),
        (QStringList {"Claim ok", "VerifyStart ok", "ready",
            "VerifyStatus verify-disconnected done", "VerifyStop ok",
            "VerifyStart " + error("Internal"), "Release ok"}));
    m_fixture.stop();
}

// The expected stages follow from the touches: all but the last report progress, and at most four
// of those reports are passed on, so stages is the smaller of touches - 1 and 4. Five touches give
// 4, three give 2 and one gives 0.
void TestFprintBridge::enrollmentStages_data()
{
    // Touches the simulated library takes for one enrollment.
    QTest::addColumn<int>("touches");
    // Whether one capture fails on the way. It adds a retry status and one more touch but must not
    // use up a stage.
    QTest::addColumn<bool>("poorTouch");
    // The enroll-stage-passed statuses before enroll-completed.
    QTest::addColumn<int>("stages");
    // Every touch but the last reports progress, the last completes: one
    // status a touch, and GNOME's count of stages and completion reaches
    // the 5 stages exactly.
    QTest::newRow("five touches, one poor") << 5 << true << 4;
    // Nine of the ten touches report progress, yet four stages come out. Passing on each report
    // would take a client's count to ten, past the five stages it was told of.
    QTest::newRow("ten touches (10 % steps)") << 10 << false << 4;
    QTest::newRow("more touches than stages") << 14 << false << 4;
    // Too few reports for the stages: completion stays on its own, GNOME
    // and KDE fill the ring at completion themselves.
    QTest::newRow("three touches") << 3 << false << 2;
    // The only touch completes the enrollment, so the client sees enroll-completed without a stage
    // before it.
    QTest::newRow("one touch") << 1 << false << 0;
}

// As GNOME Settings enrolls: a user's own claim, EnrollStart, the stages
// counted until enroll-completed, EnrollStop, Release; then the finger is
// listed. At most one status per library report, so KDE's ring, which
// animates each change and loses one arriving meanwhile, sees every stage
// and the completion.
void TestFprintBridge::enrollmentStages()
{
    QFETCH(int, touches);
    QFETCH(bool, poorTouch);
    QFETCH(int, stages);
    QVERIFY(startAll(
        {}, ServiceFixture::Options::withScript({QStringLiteral("touches %1").arg(touches)})));
    // Enrolling needs the enroll action, and the listing at the end needs verify; with either one
    // missing the sequence would break off in PermissionDenied.
    QVERIFY(m_polkit->setAllowed(aliceUid, {verifyAction, enrollAction}));
    // The number of stages is read twice, since it is a real number only while the device is
    // claimed: 5 after Claim and -1 after Release.
    Caller caller(m_fixture.bus().address(), aliceUid,
        {QStringLiteral("call:GetDefaultDevice"), QStringLiteral("call:Claim:"),
            QStringLiteral("get:num-enroll-stages"), QStringLiteral("call:EnrollStart:right-thumb"),
            QStringLiteral("ready"), QStringLiteral("wait:enroll"),
            QStringLiteral("call:EnrollStop"), QStringLiteral("call:Release"),
            QStringLiteral("call:ListEnrolledFingers:"), QStringLiteral("get:num-enroll-stages")});
    QVERIFY(caller.waitForLine(QStringLiteral("ready")));
    // Each round is one good touch the library counts. Waiting for the pending enrollment first
    // keeps a touch from being lost between two captures.
    for (int touch = 0; touch < touches; ++touch) {
        QVERIFY(m_fixture.simulator().waitForPending(QStringLiteral("ok enroll=1 identify=0")));
        // The poor touch comes in the second round, after one stage has passed. The good touch of
        // that round still follows, so five counted touches mean six touches in all.
        if (poorTouch && touch == 1) {
            QVERIFY_SIMULATOR(
                m_fixture.simulator(), QStringLiteral("touch alice-right-thumb poor"));
            QVERIFY(m_fixture.simulator().waitForPending(QStringLiteral("ok enroll=1 identify=0")));
        }
        QVERIFY_SIMULATOR(m_fixture.simulator(), QStringLiteral("touch alice-right-thumb"));
    }
    const QStringList lines = caller.finish();
    // Guards the slices below and prints the whole conversation if the caller broke off early.
    QVERIFY2(lines.size() > 6, qPrintable(lines.join(QLatin1Char('|'))));
    QCOMPARE(lines.mid(0, 5),
        (QStringList {"GetDefaultDevice ok /net/reactivated/Fprint/Device/0", "Claim ok",
            "num-enroll-stages 5", "EnrollStart ok", "ready"}));
    // Repeats the status `stages` times. With five touches and a poor one, the finished list is
    // passed, retry, passed, passed, passed, completed.
    QStringList expected
        = QVector<QString>(stages, QStringLiteral("EnrollStatus enroll-stage-passed more"))
              .toList();
    // Index 1 is the place right after the first stage, which matches the poor touch coming in the
    // second round.
    if (poorTouch)
        expected.insert(1, QStringLiteral("EnrollStatus enroll-retry-scan more"));
    expected << QStringLiteral("EnrollStatus enroll-completed done");
    QCOMPARE(lines.filter(QStringLiteral("EnrollStatus ")), expected);
    // Checks everything printed after the completion. "stages 4 of 5" is the caller's own count
    // from its wait, next to the number of stages it read from the device.
    QCOMPARE(lines.mid(lines.indexOf(expected.last()) + 1),
        (QStringList {QStringLiteral("stages %1 of 5").arg(stages), "EnrollStop ok", "Release ok",
            "ListEnrolledFingers ok right-thumb", "num-enroll-stages -1"}));
    // The listing comes from the bridge; the file shows that the template really lies in alice's
    // folder under the name she chose.
    QVERIFY(QFile::exists(m_fixture.service().root() + QStringLiteral("/alice/right-thumb")));
}

namespace {

// What a desktop's enrollment page calls for `user` enrolling `finger`, and
// what it must be answered, up to the wait for the touches and after it.
struct EnrollmentSequence
{
    // Steps for one caller process. They have to contain "ready", on which the test waits before
    // it touches, and "wait:enroll", during which the touches arrive.
    QStringList steps;
    // The lines up to and including "ready".
    QStringList before;
    // The lines from the count of stages on. The statuses in between are the same for both
    // desktops, so the test puts them in itself.
    QStringList after;
};

// GNOME Settings: the row's state from the user's own listing, its own
// claim, the stages counted to completion, then the row refreshed.
EnrollmentSequence gnomeEnrollment(const QString &user, const QString &finger)
{
    // The first listing expects NoEnrolledPrints, so `user` must not have a finger yet. The claim
    // is made with an empty name, the listings with the user's own, and both work without
    // setusername.
    return {{"call:GetDevices", "call:ListEnrolledFingers:" + user,
                "call:Claim:", "call:EnrollStart:" + finger, "ready", "wait:enroll",
                "call:EnrollStop", "call:Release", "call:ListEnrolledFingers:" + user},
        {"GetDevices ok " + devicePath, "ListEnrolledFingers " + error("NoEnrolledPrints"),
            "Claim ok", "EnrollStart ok", "ready"},
        {"stages 4 of 5", "EnrollStop ok", "Release ok", "ListEnrolledFingers ok " + finger}};
}

// KDE's users module: the default device and its four properties, a
// release without a claim (harmless), the claim by name, then the listing.
EnrollmentSequence kdeEnrollment(const QString &user, const QString &finger)
{
    // Reads num-enroll-stages on both sides of the claim, expecting -1 and then 5. The early
    // Release has to be answered with ClaimDevice and must not disturb the claim that follows it.
    return {{"call:GetDefaultDevice", "get:num-enroll-stages", "get:scan-type",
                "get:finger-present", "get:finger-needed", "call:Release", "call:Claim:" + user,
                "get:num-enroll-stages", "call:EnrollStart:" + finger, "ready", "wait:enroll",
                "call:EnrollStop", "call:Release", "call:ListEnrolledFingers:" + user},
        {"GetDefaultDevice ok " + devicePath, "num-enroll-stages -1", "scan-type press",
            "finger-present false", "finger-needed false", "Release " + error("ClaimDevice"),
            "Claim ok", "num-enroll-stages 5", "EnrollStart ok", "ready"},
        {"stages 4 of 5", "EnrollStop ok", "Release ok", "ListEnrolledFingers ok " + finger}};
}

} // namespace

void TestFprintBridge::twoPeopleEnrollAndSignIn_data()
{
    // Which desktop alice enrolls with first, then bob with the other;
    // their fingers' names.
    QTest::addColumn<bool>("aliceOnGnome");
    QTest::addColumn<QString>("aliceFingerName");
    QTest::addColumn<QString>("bobFingerName");
    // Both people use the same finger name, so their templates differ in the folder alone. If user
    // and finger were mixed up anywhere, one enrollment would replace the other's.
    QTest::newRow("alice in GNOME Settings, bob in KDE, the same finger")
        << true << "right-index-finger"
        << "right-index-finger";
    // The desktops are swapped, and the finger names differ, so each sequence is run both as the
    // first and as the second enrollment on the machine.
    QTest::newRow("alice in KDE, bob in GNOME Settings, other fingers") << false << "left-thumb"
                                                                        << "right-middle-finger";
}

// A household's laptop: alice and bob, each in their own session at the
// machine, enroll through the desktops' pages; from then on each one's
// finger signs them in and the other's is not recognised, and the second
// enrollment disabled nobody.
void TestFprintBridge::twoPeopleEnrollAndSignIn()
{
    QFETCH(bool, aliceOnGnome);
    QFETCH(QString, aliceFingerName);
    QFETCH(QString, bobFingerName);
    // Starts with an empty tree and the simulator's default, under which one enrollment takes five
    // touches, as the loop below supplies.
    QVERIFY(startAll({}));
    QVERIFY(startLogind(aliceUid, alice, QStringLiteral("active")));
    // In the order startLogind() uses, the two flags are active and remote. Bob gets a seat of his
    // own because a seat has one active session at a time, and both people have to be at the
    // machine at once.
    QVERIFY(m_logind->addSession(
        QStringLiteral("c2"), bobUid, bob, true, false, QStringLiteral("seat1")));
    QVERIFY(m_polkit->setAllowed(aliceUid, {verifyAction, enrollAction}));
    QVERIFY(m_polkit->setAllowed(bobUid, {verifyAction, enrollAction}));

    // Keeps one person's name, uid, finger and page together, so the loops below can pair either
    // person with either finger.
    struct Person
    {
        QString name;
        uint uid;
        QString finger;
        EnrollmentSequence enrollment;
    };
    const QList<Person> people {{alice, aliceUid, aliceFingerName,
                                    aliceOnGnome ? gnomeEnrollment(alice, aliceFingerName)
                                                 : kdeEnrollment(alice, aliceFingerName)},
        {bob, bobUid, bobFingerName,
            aliceOnGnome ? kdeEnrollment(bob, bobFingerName)
                         : gnomeEnrollment(bob, bobFingerName)}};
    // Builds the simulator's command for a person's own finger, for example "touch
    // alice-left-thumb".
    const auto touchOf = [](const Person &person) {
        return QStringLiteral("touch %1-%2").arg(person.name, person.finger);
    };

    // One after the other, so bob enrolls while alice's template is already in place. This order
    // would show a second enrollment that harms the first.
    for (const Person &person : people) {
        Caller page(m_fixture.bus().address(), person.uid, person.enrollment.steps);
        QVERIFY2(page.waitForLine(QStringLiteral("ready")),
            qPrintable(page.lines().join(QLatin1Char('|'))));
        // Five touches make four stages and the completion, which is why both pages expect "stages
        // 4 of 5".
        for (int touch = 0; touch < 5; ++touch) {
            QVERIFY(m_fixture.simulator().waitForPending(QStringLiteral("ok enroll=1 identify=0")));
            QVERIFY_SIMULATOR(m_fixture.simulator(), touchOf(person));
        }
        // Joins the page's opening lines, the common statuses and its closing lines into the full
        // output, so an additional or missing line anywhere fails the case.
        QStringList expected = person.enrollment.before;
        expected
            << QVector<QString>(4, QStringLiteral("EnrollStatus enroll-stage-passed more")).toList()
            << QStringLiteral("EnrollStatus enroll-completed done") << person.enrollment.after;
        QCOMPARE(page.finish(), expected);
        QVERIFY(QFile::exists(m_fixture.service().root() + QLatin1Char('/') + person.name
            + QLatin1Char('/') + person.finger));
    }

    // Each one's listing (by name, as both pages ask) shows their own
    // finger alone: alice's row still says "Enabled" after bob's enrollment.
    for (const Person &person : people) {
        // Compares the complete list of fingers, so a finger of the other person appearing in it
        // would fail as well as a missing one.
        QCOMPARE(runCaller(person.uid, {"call:ListEnrolledFingers:" + person.name}),
            QStringList {"ListEnrolledFingers ok " + person.finger});
    }

    // Each signs in as their own uid at their seat: their own finger
    // matches, the other's does not.
    for (const Person &signingIn : people) {
        // Goes through all four pairs of claimer and finger. The two mixed pairs matter most: a
        // finger known to the machine, but to the other user, must not sign anyone in.
        for (const Person &touching : people) {
            // Both references point into the same constant list, so equal addresses mean the same
            // person.
            const QString verdict = &signingIn == &touching ? QStringLiteral("verify-match")
                                                            : QStringLiteral("verify-no-match");
            Caller signIn(m_fixture.bus().address(), signingIn.uid,
                {QStringLiteral("call:Claim:"), QStringLiteral("call:VerifyStart:any"),
                    QStringLiteral("ready"), QStringLiteral("wait:verify"),
                    QStringLiteral("call:VerifyStop"), QStringLiteral("call:Release")});
            QVERIFY2(signIn.waitForLine(QStringLiteral("ready")),
                qPrintable(signIn.lines().join(QLatin1Char('|'))));
            QVERIFY(m_fixture.simulator().waitForPending(QStringLiteral("ok enroll=0 identify=1")));
            QVERIFY_SIMULATOR(m_fixture.simulator(), touchOf(touching));
            // The signing-in person and the touch are put in front on both sides, so that a
            // failure inside the nested loops names its pair.
            QCOMPARE(signingIn.name + QLatin1Char(' ') + touchOf(touching) + QLatin1Char(' ')
                    + signIn.finish().join(QLatin1Char('|')),
                signingIn.name + QLatin1Char(' ') + touchOf(touching)
                    + QStringLiteral(" Claim ok|VerifyStart ok|ready|VerifyStatus %1 done|"
                                     "VerifyStop ok|Release ok")
                          .arg(verdict));
        }
    }
    // After four sign-ins, each with its own stop and release, no operation may be left at the
    // reader.
    QVERIFY(m_fixture.simulator().waitForPending(QStringLiteral("ok enroll=0 identify=0")));
}

// Each row gives a caller's uid, the actions polkit grants it, the calls it makes and the line
// expected for each call. alice has one finger enrolled in all of them.
void TestFprintBridge::authorization_data()
{
    QTest::addColumn<uint>("uid");
    QTest::addColumn<QStringList>("allowed");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("answers");

    const QString denied = error("PermissionDenied");
    // The verify action alone carries a whole sign-in: claim, scan, stop and release.
    QTest::newRow("own claim with verify")
        << aliceUid << QStringList {verifyAction}
        << QStringList {"call:Claim:", "call:VerifyStart:any", "call:VerifyStop", "call:Release"}
        << QStringList {"Claim ok", "VerifyStart ok", "VerifyStop ok", "Release ok"};
    // Giving one's own name counts as an own claim, so setusername is not asked for.
    QTest::newRow("own name given, with verify")
        << aliceUid << QStringList {verifyAction}
        << QStringList {"call:ListEnrolledFingers:alice", "call:Claim:alice"}
        << QStringList {"ListEnrolledFingers ok right-index-finger", "Claim ok"};
    // The enroll action is enough to claim, but it does not cover scanning for verification or
    // listing; each method checks its own action again after the claim.
    QTest::newRow("own claim with enroll only")
        << aliceUid << QStringList {enrollAction}
        << QStringList {"call:Claim:", "call:VerifyStart:any", "call:ListEnrolledFingers:"}
        << QStringList {"Claim ok", "VerifyStart " + denied, "ListEnrolledFingers " + denied};
    // Holding both actions for oneself gives no access to bob. Listing and the deletion by name
    // follow the same rule as Claim.
    QTest::newRow("other user's name without setusername")
        << aliceUid << QStringList {verifyAction, enrollAction}
        << QStringList {"call:Claim:bob", "call:ListEnrolledFingers:bob",
               "call:DeleteEnrolledFingers:bob"}
        << QStringList {"Claim " + denied, "ListEnrolledFingers " + denied,
               "DeleteEnrolledFingers " + denied};
    // setusername opens bob's claim, but it does not stand in for enroll: starting an enrollment
    // for him is still denied.
    QTest::newRow("other user's name with setusername")
        << aliceUid << QStringList {verifyAction, setUsernameAction}
        << QStringList {"call:Claim:bob", "call:EnrollStart:left-thumb", "call:Release"}
        << QStringList {"Claim ok", "EnrollStart " + denied, "Release ok"};
    // setusername is an addition to verify or enroll and does not permit a claim by itself.
    QTest::newRow("setusername alone")
        << aliceUid << QStringList {setUsernameAction} << QStringList {"call:Claim:bob"}
        << QStringList {"Claim " + denied};
    // All three ways of deleting need the enroll action, as enrolling does. The listing at the end
    // shows that the denied deletions left the finger in place.
    QTest::newRow("enroll with verify only")
        << aliceUid << QStringList {verifyAction}
        << QStringList {"call:Claim:", "call:EnrollStart:left-thumb", "call:DeleteEnrolledFingers2",
               "call:DeleteEnrolledFinger:right-index-finger",
               "call:DeleteEnrolledFingers:", "call:Release", "call:ListEnrolledFingers:"}
        << QStringList {"Claim ok", "EnrollStart " + denied, "DeleteEnrolledFingers2 " + denied,
               "DeleteEnrolledFinger " + denied, "DeleteEnrolledFingers " + denied, "Release ok",
               "ListEnrolledFingers ok right-index-finger"};
    // Asking which readers exist needs no grant, so a desktop can find the device before anyone is
    // authorized.
    QTest::newRow("nothing granted")
        << aliceUid << QStringList()
        << QStringList {"call:Claim:", "call:ListEnrolledFingers:", "call:GetDevices"}
        << QStringList {"Claim " + denied, "ListEnrolledFingers " + denied,
               "GetDevices ok /net/reactivated/Fprint/Device/0"};
    // Root lists, claims and deletes for alice with nothing granted; authorization() checks in
    // addition that polkit was not asked.
    QTest::newRow("root without any grant")
        << 0u << QStringList()
        << QStringList {"call:ListEnrolledFingers:alice", "call:Claim:alice",
               "call:DeleteEnrolledFinger:right-index-finger", "call:Release"}
        << QStringList {"ListEnrolledFingers ok right-index-finger", "Claim ok",
               "DeleteEnrolledFinger ok", "Release ok"};
}

void TestFprintBridge::authorization()
{
    QFETCH(uint, uid);
    QFETCH(QStringList, allowed);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, answers);
    QVERIFY(startAll({enrolled(alice, aliceFinger)}));
    QVERIFY(m_polkit->setAllowed(uid, allowed));
    // The mock keeps its record from earlier cases, so the size before the calls is the mark to
    // compare with.
    const int checksBefore = m_polkit->checks().size();
    QCOMPARE(runCaller(uid, steps), answers);
    // Root is never asked about.
    if (uid == 0)
        QCOMPARE(m_polkit->checks().size(), checksBefore);
}

// A client must be judged as itself: had the bridge asked polkit about its own connection, it
// would have been judged as root. The case inspects the subject, uid and flags of each check
// alice's call caused.
void TestFprintBridge::authorizationAsksForTheCaller()
{
    QVERIFY(startAll({enrolled(alice, aliceFinger)}));
    QVERIFY(m_polkit->setAllowed(aliceUid, {verifyAction}));
    const int before = m_polkit->checks().size();
    // "name" prints the caller's own bus name as the first line, so the answer to Claim is the
    // second one, at index 1.
    Caller caller(m_fixture.bus().address(), aliceUid,
        {QStringLiteral("name"), QStringLiteral("call:Claim:bob")});
    const QStringList lines = caller.finish();
    QCOMPARE(lines.value(1), "Claim " + error("PermissionDenied"));
    // Cuts off the checks that earlier cases left behind.
    const QList<PolkitMock::Check> checks = m_polkit->checks().mid(before);
    QStringList asked;
    for (const PolkitMock::Check &check : checks) {
        QCOMPARE(check.subjectKind, QStringLiteral("system-bus-name"));
        // The subject is the bus name of the calling connection, which lets polkit find the
        // process and session behind the call.
        QCOMPARE(check.busName, caller.busName());
        QCOMPARE(check.uid, qint64(aliceUid));
        // AllowUserInteraction, as the desktops' clients rely on.
        QCOMPARE(check.flags, 1u);
        asked << check.action;
    }
    // The order counts: verify is asked first and granted, so enroll is not needed, and then
    // setusername is asked because the claim names bob. Its refusal denies the call.
    QCOMPARE(asked, (QStringList {verifyAction, setUsernameAction}));
}

// A polkit that cannot be reached counts as a refusal for ordinary users. Root goes on working,
// since it does not depend on polkit at all.
void TestFprintBridge::polkitAbsent()
{
    QVERIFY(startAll({enrolled(alice, aliceFinger)}));
    // The mock stays stopped until init() starts it for the next case.
    m_polkit->stop();
    QCOMPARE(runCaller(aliceUid,
                 {QStringLiteral("call:Claim:"), QStringLiteral("call:ListEnrolledFingers:")}),
        (QStringList {"Claim " + error("PermissionDenied"),
            "ListEnrolledFingers " + error("PermissionDenied")}));
    QCOMPARE(runCaller(0, {QStringLiteral("call:Claim:alice"), QStringLiteral("call:Release")}),
        (QStringList {"Claim ok", "Release ok"}));
}

// The bridge has to wait for polkit without blocking, because an answer may depend on a person
// typing a password. Were it to block, one open question would hold up every other client.
void TestFprintBridge::hungAuthorizationDelaysNobodyElse()
{
    QVERIFY(startAll({enrolled(alice, aliceFinger), enrolled(bob, QStringLiteral("left-thumb"))}));
    QVERIFY(m_polkit->setAllowed(aliceUid, {verifyAction}));
    QVERIFY(m_polkit->setAllowed(bobUid, {verifyAction}));
    QVERIFY(m_polkit->setHang(aliceUid, true));
    Caller hung(m_fixture.bus().address(), aliceUid, {QStringLiteral("call:Claim:")});
    // Alice's call has to have reached polkit before the others are tried; otherwise they might be
    // answered simply because they came first.
    QTRY_COMPARE(m_polkit->heldChecks(), 1);
    // While alice's check hangs, bob is answered, and root too.
    QCOMPARE(runCaller(bobUid, {QStringLiteral("call:ListEnrolledFingers:")}),
        QStringList {"ListEnrolledFingers ok left-thumb"});
    QCOMPARE(runCaller(0, {QStringLiteral("call:ListEnrolledFingers:alice")}),
        QStringList {"ListEnrolledFingers ok right-index-finger"});
    // An empty output shows that her claim was still open while the others were served, so they
    // really overtook it.
    QVERIFY(hung.lines().isEmpty());
    // Lets the held check be answered. The delayed claim then succeeds as if nothing had happened.
    QVERIFY(m_polkit->setHang(aliceUid, false));
    QCOMPARE(hung.finish(), QStringList {"Claim ok"});
}

// Calls that wait for polkit are kept by the bridge, so their number is limited to 8 for a caller
// such as alice. Of her 40 calls, 32 are refused and 8 wait, while bob's call is not affected.
void TestFprintBridge::floodOfWaitingCallsIsCapped()
{
    QVERIFY(startAll({enrolled(alice, aliceFinger), enrolled(bob, QStringLiteral("left-thumb"))}));
    QVERIFY(m_polkit->setAllowed(aliceUid, {verifyAction}));
    QVERIFY(m_polkit->setAllowed(bobUid, {verifyAction}));
    QVERIFY(m_polkit->setHang(aliceUid, true));
    const int calls = 40;
    // The step names the number of calls, the method and its empty argument. The caller prints a
    // "reply" line for each answer as it comes in.
    Caller flood(m_fixture.bus().address(), aliceUid,
        {QStringLiteral("flood:%1:ListEnrolledFingers:").arg(calls)});
    // Beyond its share, alice's calls are refused at once; the rest wait.
    const QString refused = QStringLiteral("reply org.freedesktop.DBus.Error.LimitsExceeded");
    // These 32 refusals arrive while polkit still answers nothing, so they do not depend on any
    // decision of polkit's.
    QTRY_COMPARE(flood.lines().count(refused), calls - 8);
    // Calls beyond the limit must not reach polkit either, or they would load it just the same.
    QCOMPARE(m_polkit->heldChecks(), 8);
    QCOMPARE(runCaller(bobUid, {QStringLiteral("call:ListEnrolledFingers:")}),
        QStringList {"ListEnrolledFingers ok left-thumb"});
    QVERIFY(m_polkit->setHang(aliceUid, false));
    const QStringList lines = flood.finish();
    // Each call gets one answer: 32 refusals and 8 listings make 40, with none lost or answered
    // twice.
    QCOMPARE(lines.size(), calls);
    QCOMPARE(lines.count(QStringLiteral("reply ok")), 8);
    // And its share is free again.
    QCOMPARE(runCaller(aliceUid, {QStringLiteral("call:ListEnrolledFingers:")}),
        QStringList {"ListEnrolledFingers ok right-index-finger"});
}

// Each user with fingers is offered verification, whatever other users have
// enrolled: the service decides whose finger matched.
void TestFprintBridge::verificationOffered_data()
{
    // The templates on disk for both users, and below it what alice's VerifyStart gives with them.
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QString>("answer");
    const QString alone = enrolled(alice, aliceFinger);
    const QString refused = "VerifyStart " + error("NoEnrolledPrints");
    QTest::newRow("alice alone") << QStringList {alone} << "VerifyStart ok";
    QTest::newRow("bob enrolled too")
        << QStringList {alone, enrolled(bob, "left-thumb")} << "VerifyStart ok";
    // "thumb" is none of the ten finger names, so the bridge does not list it for bob. His folder
    // must not influence what alice is offered.
    QTest::newRow("bob with a name the bridge does not show")
        << QStringList {alone, enrolled(bob, "thumb")} << "VerifyStart ok";
    QTest::newRow("bob with a hidden file")
        << QStringList {alone, "bob/.thumb=x"} << "VerifyStart ok";
    QTest::newRow("bob's empty folder") << QStringList {alone, "bob/"} << "VerifyStart ok";
    // Claiming for alice works even though she has no finger; the refusal comes at VerifyStart.
    // Bob's finger does not count for her.
    QTest::newRow("only bob enrolled") << QStringList {enrolled(bob, "left-thumb")} << refused;
    // A template under a name the bridge does not show does not count as enrolled, so alice is
    // treated as someone without fingers.
    QTest::newRow("alice's finger under another name")
        << QStringList {enrolled(alice, "thumb")} << refused;
}

void TestFprintBridge::verificationOffered()
{
    QFETCH(QStringList, tree);
    QFETCH(QString, answer);
    QVERIFY(startAll(tree));
    // Root claims, so neither polkit nor the session rules come in, and the answer depends on the
    // tree alone.
    QCOMPARE(
        runCaller(0, {QStringLiteral("call:Claim:alice"), QStringLiteral("call:VerifyStart:any")}),
        (QStringList {"Claim ok", answer}));
    // An identification was started only for the verification allowed.
    QCOMPARE(m_fixture.callCount(QStringLiteral("FpAsyncIdentifyFingerWithoutAccountinfo")),
        answer == QLatin1String("VerifyStart ok") ? 1 : 0);
}

void TestFprintBridge::listingAndDeleting()
{
    // "thumb" lies in alice's folder without being one of the ten names. The listing has to leave
    // it out, and the final look at the tree shows what deletion does with it.
    QVERIFY(startAll({enrolled(alice, "right-thumb"), enrolled(alice, "left-thumb"),
        enrolled(alice, "thumb"), enrolled(bob, "left-thumb")}));
    const QDBusConnection a = connection(QStringLiteral("caller%1").arg(m_connections++));
    const QDBusConnection b = connection(QStringLiteral("caller%1").arg(m_connections++));
    // Only the ten finger names are shown, in their order.
    QCOMPARE(call(a, QStringLiteral("ListEnrolledFingers"), {alice}),
        QStringLiteral("ok left-thumb,right-thumb"));
    // A user without a folder is no failure: the answer is the same as for a user whose fingers
    // were all deleted.
    QCOMPARE(call(a, QStringLiteral("ListEnrolledFingers"), {QStringLiteral("carol")}),
        error("NoEnrolledPrints"));
    QCOMPARE(call(a, QStringLiteral("Claim"), {alice}), QStringLiteral("ok"));
    // Takes one finger and leaves the other, as the listing after it shows. The claim stays and
    // serves the next deletions.
    QCOMPARE(call(a, QStringLiteral("DeleteEnrolledFinger"), {QStringLiteral("right-thumb")}),
        QStringLiteral("ok"));
    QCOMPARE(
        call(a, QStringLiteral("ListEnrolledFingers"), {alice}), QStringLiteral("ok left-thumb"));
    // The legacy deletion of another user's fingers waits for no claim of
    // its own, but not while another caller holds the device.
    QCOMPARE(call(b, QStringLiteral("DeleteEnrolledFingers"), {bob}), error("AlreadyInUse"));
    // Takes no name: the user is the one of the claim, so alice's fingers go and bob's stay.
    QCOMPARE(call(a, QStringLiteral("DeleteEnrolledFingers2")), QStringLiteral("ok"));
    QCOMPARE(call(a, QStringLiteral("Release")), QStringLiteral("ok"));
    // The same call of B's that was refused succeeds once A has released the device, without any
    // claim of B's before it.
    QCOMPARE(call(b, QStringLiteral("DeleteEnrolledFingers"), {bob}), QStringLiteral("ok"));
    // A deletion without a claim must not leave the reader claimed behind it.
    QCOMPARE(daemonState(), 1);
    // In a snapshot, files are the entries with '=', so folders may stay but no template may. This
    // includes alice's "thumb", which the listing did not show: deleting all her fingers removed
    // it too.
    QCOMPARE(
        FileTree::snapshot(m_fixture.service().root()).filter(QStringLiteral("=")), QStringList());
}

// Readers are found without any grant. The list follows the daemon: once it is gone, GetDevices
// gives an empty list and no error, shown as "ok " with nothing behind it, while GetDefaultDevice
// has to give an error.
void TestFprintBridge::managerListsTheReader()
{
    QVERIFY(startAll({}));
    const QStringList steps {
        QStringLiteral("call:GetDevices"), QStringLiteral("call:GetDefaultDevice")};
    QCOMPARE(runCaller(aliceUid, steps),
        (QStringList {"GetDevices ok /net/reactivated/Fprint/Device/0",
            "GetDefaultDevice ok /net/reactivated/Fprint/Device/0"}));
    // The private bus cannot start the daemon once it is gone.
    m_fixture.stop();
    QCOMPARE(runCaller(aliceUid, steps),
        (QStringList {"GetDevices ok ", "GetDefaultDevice " + error("NoSuchDevice")}));
}

void TestFprintBridge::startsTheReadersServiceBesideItself()
{
    // The bus starts the reader's service on demand, as the system bus does.
    QTemporaryDir services;
    QVERIFY(services.isValid());
    // Writes the file from which the bus learns how to start the daemon under its name. The bus
    // reads this folder when it starts, hence the restart.
    QVERIFY(m_fixture.service().writeActivationFile(services.path()));
    QVERIFY2(m_fixture.restartBus(services.path()), qPrintable(m_fixture.errorString()));
    // Not startAll(), which would start the daemon itself and leave nothing for the bus to do.
    m_bridge = std::make_unique<BridgeProcess>(m_fixture.bus(), m_fixture.service());
    QVERIFY2(m_bridge->start(), qPrintable(m_bridge->errorString()));

    // Nobody has called the bridge: its own start had the service started.
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.bus().nameHasOwner(ServiceProcess::serviceName), 10000);
    // The bus started this daemon, so the fixture has no process for it, and the pid is taken from
    // the bus. It is needed below to see the process end.
    const uint daemon
        = m_fixture.bus().connection().interface()->servicePid(ServiceProcess::serviceName);
    // An unanswered question gives 0 here, which kill() would later take for the test's own
    // process group.
    QVERIFY(daemon > 0);
    QCOMPARE(m_fixture.proxy().state(), 1);

    // The bridge and the started daemon end with their bus (once it is
    // back, the bus would start second ones beside them); the bus the other
    // cases use starts nothing, and has a polkit mock of its own again.
    QVERIFY2(m_fixture.restartBus(), qPrintable(m_fixture.errorString()));
    // Losing the bus ends the bridge with 1 instead of leaving it running without a connection.
    QCOMPARE(m_bridge->waitForExit(10000), 1);
    QVERIFY2(m_bridge->log().contains(
                 QStringLiteral("the system bus connection is lost: goodix-fprint-bridge exits")),
        qPrintable(m_bridge->log()));
    // Already ended, so it is dropped here and cleanup() finds no bridge to stop.
    m_bridge.reset();
    // Signal 0 sends nothing and only tells whether the process exists. The daemon was started by
    // the bus, not by the test, so the test can just poll for its end.
    QVERIFY(QTest::qWaitFor([daemon] { return kill(pid_t(daemon), 0) != 0; }, 10000));
    // The old mock was connected to the bus that has gone. The new one gets the new address and is
    // started by init() before the next case.
    m_polkit.reset();
    m_polkit = std::make_unique<PolkitMock>(m_fixture.bus().address());
}

bool TestFprintBridge::startLogind(uint uid, const QString &user, const QString &session)
{
    // No session wanted: m_logind stays null, and the bridge has to do without a login manager.
    if (session.isEmpty())
        return true;
    m_logind = std::make_unique<LogindMock>(m_fixture.bus().address());
    // The two comparisons set the flags active and remote: "active" gives true and false,
    // "inactive" gives false and false, and "remote" gives false and true.
    if (!m_logind->start()
        || !m_logind->addSession(QStringLiteral("c1"), uid, user,
            session == QLatin1String("active"), session == QLatin1String("remote"))) {
        qWarning("%s", qPrintable(m_logind->errorString()));
        return false;
    }
    return true;
}

// The last column holds what the claimant sees apart from the signals of claim and release, which
// are the same in both rows and are filtered out by the test.
void TestFprintBridge::resultsGoToTheClaimantAlone_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("touches");
    QTest::addColumn<QStringList>("seenByClaimant");

    // The verification also names the finger it was started with: "any" was asked for, and
    // VerifyFingerSelected says right-index-finger, alice's only one. finger-needed turns true for
    // the scan and false after it.
    QTest::newRow("verification") << QStringList {"call:VerifyStart:any", "ready", "wait:verify",
        "call:VerifyStop"} << QStringList {aliceTouch}
                                  << QStringList {"seen VerifyFingerSelected right-index-finger",
                                         "seen PropertiesChanged finger-needed=true",
                                         "VerifyStatus verify-match done",
                                         "seen PropertiesChanged finger-needed=false"};
    QTest::newRow("enrollment") << QStringList {"call:EnrollStart:left-thumb", "ready",
        "wait:enroll", "call:EnrollStop"}
                                << QStringList {"touch alice-left-thumb"}
                                << QStringList {"seen PropertiesChanged finger-needed=true",
                                       "EnrollStatus enroll-completed done",
                                       "seen PropertiesChanged finger-needed=false"};
}

// mallory and nobody listen to the device as any client may; alice's claim,
// scan and result reach alice alone.
void TestFprintBridge::resultsGoToTheClaimantAlone()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, touches);
    QFETCH(QStringList, seenByClaimant);
    // One touch completes an enrollment here, so each row needs a single touch and no stages come
    // between.
    QVERIFY(startAll({enrolled(alice, aliceFinger)},
        ServiceFixture::Options::withScript({QStringLiteral("touches 1")})));
    QVERIFY(m_polkit->setAllowed(aliceUid, {verifyAction, enrollAction}));
    std::vector<std::unique_ptr<Caller>> watchers;
    for (uint uid : {malloryUid, nobodyUid}) {
        // "watch" subscribes to the device's signals and prints them as "seen" lines. Release
        // comes after "hold", when the claimant has finished, and its ClaimDevice error is the one
        // line a watcher may add to "ready".
        watchers.push_back(std::make_unique<Caller>(m_fixture.bus().address(), uid,
            QStringList {QStringLiteral("watch"), QStringLiteral("ready"), QStringLiteral("hold"),
                QStringLiteral("call:Release"), QStringLiteral("settle")}));
        // The watchers must be listening before alice claims, or signals sent to everybody could
        // go by unnoticed.
        QVERIFY(watchers.back()->waitForLine(QStringLiteral("ready")));
    }
    // Alice watches in the same way, so the difference between her output and the watchers' is due
    // to whom the bridge sends to and not to how they listen.
    Caller claimant(m_fixture.bus().address(), aliceUid,
        QStringList {QStringLiteral("watch"), QStringLiteral("call:Claim:")} + steps
            + QStringList {QStringLiteral("call:Release"), QStringLiteral("settle")});
    QVERIFY2(claimant.waitForLine(QStringLiteral("ready")),
        qPrintable(claimant.lines().join(QLatin1Char('|'))));
    for (const QString &touch : qAsConst(touches)) {
        QVERIFY(m_fixture.simulator().waitForPending(steps.first().startsWith("call:Verify")
                ? QStringLiteral("ok enroll=0 identify=1")
                : QStringLiteral("ok enroll=1 identify=0")));
        QVERIFY_SIMULATOR(m_fixture.simulator(), touch);
    }
    const QStringList lines = claimant.finish();
    QVERIFY2(lines.contains(QStringLiteral("Release ok")), qPrintable(lines.join('|')));
    // The claimant sees its own claim, scan and result.
    QVERIFY2(lines.contains(QStringLiteral("seen PropertiesChanged num-enroll-stages=5")),
        qPrintable(lines.join('|')));
    // Keeps the signals and drops the answers to calls. What belongs to the claim itself, the
    // number of stages going to 5 and back to -1, is then taken out.
    QStringList seen = lines.filter(QRegularExpression("^(seen|VerifyStatus|EnrollStatus) "));
    seen.removeAll(QStringLiteral("EnrollStatus enroll-stage-passed more"));
    seen.removeAll(QStringLiteral("seen PropertiesChanged num-enroll-stages=5"));
    seen.removeAll(QStringLiteral("seen PropertiesChanged num-enroll-stages=-1"));
    // What reaches whom counts here, not the order in which the caller's
    // connection hands two signals of one instant on.
    seen.sort();
    // Both lists are sorted in the same way, so the table can give its lines in the order in which
    // they are easiest to read.
    seenByClaimant.sort();
    QCOMPARE(seen.join(QLatin1Char('|')), seenByClaimant.join(QLatin1Char('|')));
    // The watchers' own call to the bridge is answered after anything the
    // bridge sent them before.
    for (const auto &watcher : watchers)
        QCOMPARE(watcher->finish(), (QStringList {"ready", "Release " + error("ClaimDevice")}));
}

// A claim without a scan goes to root, or to a user whose session is active and local. A running
// scan keeps the claim against both, and a user in the background, from ssh or without a login
// manager does not get it.
void TestFprintBridge::idleClaimYields_data()
{
    // The options that make a caller process run as a uid. The test takes an empty list for root,
    // which then has to name the user it claims for.
    QTest::addColumn<QStringList>("claimer");
    // Bob's session on seat0, also in the rows where root is the claimer.
    QTest::addColumn<QString>("claimerSession");
    QTest::addColumn<bool>("holderScanning");
    QTest::addColumn<QString>("answer");
    // The uid that holds the claim first: mallory, or root claiming in her name.
    QTest::addColumn<uint>("holder");

    const QString inUse = "Claim " + error("AlreadyInUse");
    QTest::newRow("root's claim") << Caller::asUser(0) << "" << false << "Claim ok" << malloryUid;
    // Both callers have uid 0, so this shows again that the connection and not the uid makes the
    // holder.
    QTest::newRow("root's claim over root's idle one (a stopped sudo)")
        << Caller::asUser(0) << "" << false << "Claim ok" << 0u;
    QTest::newRow("root's claim, bob at the machine")
        << Caller::asUser(0) << "active" << false << "Claim ok" << malloryUid;
    // Root's privilege ends at a running scan, which would otherwise be cut off under someone's
    // finger.
    QTest::newRow("root's claim while the holder's scan runs")
        << Caller::asUser(0) << "" << true << inUse << malloryUid;
    QTest::newRow("bob at the machine")
        << Caller::asUser(bobUid) << "active" << false << "Claim ok" << malloryUid;
    QTest::newRow("bob at the machine while the holder's scan runs")
        << Caller::asUser(bobUid) << "active" << true << inUse << malloryUid;
    // An idle claim of root's is no stronger than mallory's: the user at the machine can take it.
    QTest::newRow("bob at the machine over root's idle claim")
        << Caller::asUser(bobUid) << "active" << false << "Claim ok" << 0u;
    // This row and the two after it fail for one reason each: the session is not active, is not
    // local, or is not there at all.
    QTest::newRow("bob with a session in the background")
        << Caller::asUser(bobUid) << "inactive" << false << inUse << malloryUid;
    QTest::newRow("bob from ssh") << Caller::asUser(bobUid) << "remote" << false << inUse
                                  << malloryUid;
    QTest::newRow("bob without a login manager")
        << Caller::asUser(bobUid) << "" << false << inUse << malloryUid;
}

// mallory claims the device and walks away: her claim holds neither the
// reader nor the claim lock, and goes to root (a greeter, a lock screen,
// sudo) or to the user at the machine; never while her own scan runs.
void TestFprintBridge::idleClaimYields()
{
    QFETCH(QStringList, claimer);
    QFETCH(QString, claimerSession);
    QFETCH(bool, holderScanning);
    QFETCH(QString, answer);
    QFETCH(uint, holder);
    QVERIFY(startAll({enrolled(mallory, QStringLiteral("left-thumb"))}));
    // Bob's session, as the row asks for it; with "" there is no login manager, and mallory gets
    // no session either.
    QVERIFY(startLogind(bobUid, bob, claimerSession));
    // mallory at a seat of her own, where her scan may run.
    if (m_logind) {
        QVERIFY(m_logind->addSession(
            QStringLiteral("c2"), malloryUid, mallory, true, false, QStringLiteral("seat1")));
    }
    QVERIFY(m_polkit->setAllowed(malloryUid, {verifyAction}));
    QVERIFY(m_polkit->setAllowed(bobUid, {verifyAction, enrollAction}));
    // An empty name would make root claim for root, so in that case the steps name mallory.
    QStringList holderSteps {
        holder == 0 ? QStringLiteral("call:Claim:mallory") : QStringLiteral("call:Claim:")};
    if (holderScanning)
        holderSteps << QStringLiteral("call:VerifyStart:any");
    // "hold" stands between the claim and the Release, which leaves the time in between for the
    // other caller's attempt.
    holderSteps << QStringLiteral("ready") << QStringLiteral("hold")
                << QStringLiteral("call:Release");
    Caller holding(m_fixture.bus().address(), holder, holderSteps);
    QVERIFY2(holding.waitForLine(QStringLiteral("ready")),
        qPrintable(holding.lines().join(QLatin1Char('|'))));
    // Idle, the claim holds nothing of the daemon's.
    QCOMPARE(daemonState(), holderScanning ? 2 : 1);

    // root names the user it signs in; bob claims for himself.
    Caller other(m_fixture.bus().address(), claimer,
        {claimer.isEmpty() ? QStringLiteral("call:Claim:mallory") : QStringLiteral("call:Claim:")});
    QCOMPARE(other.finish(), QStringList {answer});
    // The other caller has left by now, and a claim it got went with it. A holder who lost hers
    // therefore finds no claim at all and gets ClaimDevice, not the AlreadyInUse she would get
    // while the new holder was still there.
    const bool yielded = answer == QLatin1String("Claim ok");
    // The holder finds the claim gone, or still hers.
    QCOMPARE(holding.finish().last(),
        yielded ? "Release " + error("ClaimDevice") : QStringLiteral("Release ok"));
    QVERIFY(m_fixture.simulator().waitForPending(QStringLiteral("ok enroll=0 identify=0")));
    QTRY_COMPARE(daemonState(), 1);
}

// The bridge looks at two things about the asking process: who really started it, by its real uid,
// and where that person sits, by the login session. Rows that are withheld still get "Claim ok";
// the refusal comes at VerifyStart.
void TestFprintBridge::offerFollowsTheAskingProcess_data()
{
    // The asking process's uid and, for a program that runs as root for
    // another user (su or sudo keep the real uid of whoever started them),
    // its real uid; alice's login session, if any; the claim's user; what
    // VerifyStart answers.
    QTest::addColumn<uint>("uid");
    QTest::addColumn<int>("realUid");
    QTest::addColumn<QString>("aliceSession");
    QTest::addColumn<QString>("claimed");
    QTest::addColumn<QString>("answer");

    // Stands for no change of the real uid, so the process keeps the uid it runs with. Any value
    // from 0 up is set by a "ruid" step.
    const int same = -1;
    const QString withheld = "VerifyStart " + error("PermissionDenied");
    // The bus sees uid 0 here, which would pass as a root program. The real uid still says bob, so
    // alice's finger is not offered to him.
    QTest::newRow("su alice by bob (real uid bob, effective root)")
        << 0u << int(bobUid) << "" << alice << withheld;
    // Alice being at the machine does not help, since the request is still bob's. She could
    // otherwise confirm his su by touching the reader for something of her own.
    QTest::newRow("su alice by bob, alice at the machine")
        << 0u << int(bobUid) << "active" << alice << withheld;
    // Polkit lets bob name alice, because he has setusername here, so the claim succeeds. Offering
    // her finger is a separate decision, and it goes against him.
    QTest::newRow("bob's own process, allowed to name alice")
        << bobUid << same << "" << alice << withheld;
    QTest::newRow("nobody's setuid program for alice")
        << 0u << int(nobodyUid) << "" << alice << withheld;
    // The same effective root as in bob's su, but started by alice herself, so her own finger may
    // answer.
    QTest::newRow("alice's own sudo (real uid alice, effective root)")
        << 0u << int(aliceUid) << "" << alice << "VerifyStart ok";
    // Effective and real uid are both root: no other user started the program, so it counts as
    // acting for whoever is at the machine.
    QTest::newRow("a root program (login, a greeter)")
        << 0u << same << "" << alice << "VerifyStart ok";
    // A greeter or login signs a user in before the session comes to the front, so a session of
    // alice's in the background does not stop a root program. The same session does stop alice's
    // own process further down.
    QTest::newRow("a root program, alice's session in the background")
        << 0u << same << "inactive" << alice << "VerifyStart ok";
    // The claim's user is left empty, so alice claims for herself. Without a login manager there
    // is no session to judge by, and her own request is accepted.
    QTest::newRow("alice herself, no login manager")
        << aliceUid << same << "" << QString() << "VerifyStart ok";
    QTest::newRow("alice herself at the machine")
        << aliceUid << same << "active" << QString() << "VerifyStart ok";
    QTest::newRow("alice's sudo at the machine")
        << 0u << int(aliceUid) << "active" << alice << "VerifyStart ok";
    // With a login manager the session counts: this one is not in front, so whoever touches the
    // reader may be someone else.
    QTest::newRow("alice with a session in the background")
        << aliceUid << same << "inactive" << QString() << withheld;
    QTest::newRow("alice's sudo from ssh") << 0u << int(aliceUid) << "remote" << alice << withheld;
}

// alice's finger answers only requests that alice (or a root program acting
// for whoever sits at the machine) made: the bus's uid of the caller is
// root's for su and sudo, the process's real uid tells who started them.
void TestFprintBridge::offerFollowsTheAskingProcess()
{
    QFETCH(uint, uid);
    QFETCH(int, realUid);
    QFETCH(QString, aliceSession);
    QFETCH(QString, claimed);
    QFETCH(QString, answer);
    QVERIFY(startAll({enrolled(alice, aliceFinger)}));
    QVERIFY(startLogind(aliceUid, alice, aliceSession));
    QVERIFY(m_polkit->setAllowed(aliceUid, {verifyAction}));
    // Bob needs setusername for the row in which he names alice as himself. In his su row the
    // caller is root and polkit is not asked.
    QVERIFY(m_polkit->setAllowed(bobUid, {verifyAction, setUsernameAction}));
    // "ready" follows VerifyStart whatever its answer was, so the test can wait for the same line
    // in all rows.
    QStringList steps {QStringLiteral("call:Claim:") + claimed,
        QStringLiteral("call:VerifyStart:any"), QStringLiteral("ready"), QStringLiteral("hold")};
    QStringList expected {"Claim ok", answer, "ready"};
    // The real uid has to be changed before Claim, so the step goes first, and the line it prints
    // goes first among the expected ones.
    if (realUid >= 0) {
        steps.prepend(QStringLiteral("ruid:%1").arg(realUid));
        expected.prepend(QStringLiteral("ruid %1").arg(realUid));
    }
    Caller caller(m_fixture.bus().address(), uid, steps);
    QVERIFY2(caller.waitForLine(QStringLiteral("ready")),
        qPrintable(caller.lines().join(QLatin1Char('|'))));
    QCOMPARE(caller.lines(), expected);
    // A withheld sign-in starts no identification and holds no claim.
    const bool offered = answer == QLatin1String("VerifyStart ok");
    QCOMPARE(m_fixture.callCount(QStringLiteral("FpAsyncIdentifyFingerWithoutAccountinfo")),
        offered ? 1 : 0);
    // For a withheld request the daemon stays free although the caller has its claim at the
    // bridge: a claim takes the reader for a scan and not before.
    QCOMPARE(daemonState(), offered ? 2 : 1);
    if (!offered) {
        // The caller gets a plain PermissionDenied, as for a missing grant. The bridge's log tells
        // the two apart, so this makes sure the refusal came from the rule about the asking
        // process.
        QVERIFY2(m_bridge->log().contains(QLatin1String("withheld")), qPrintable(m_bridge->log()));
        return;
    }
    QVERIFY_SIMULATOR(m_fixture.simulator(), aliceTouch);
    QVERIFY(caller.waitForLine(QStringLiteral("VerifyStatus verify-match done")));
    // The scan ended: the reader is free again while the claim lasts.
    QTRY_COMPARE(daemonState(), 1);
    // With --nonblock flock fails at once if the lock is held, so the exit code 0 means that
    // another sign-in could take the reader now, although this caller still has its claim.
    QVERIFY(QProcess::execute(QStringLiteral("flock"),
                {QStringLiteral("--nonblock"),
                    m_fixture.service().runDir() + QStringLiteral("/claim.lock"),
                    QStringLiteral("true")})
        == 0);
    // The caller was kept in "hold" up to here, so the checks above ran while its claim still
    // existed.
    caller.finish();
}

namespace {

// Reads the milliseconds from a line such as "clock 1500", giving 1500. An index past the end
// gives an empty string and so 0, which makes a difference of two clocks meaningless; the lines
// between them are therefore compared as well.
qint64 clockAt(const QStringList &lines, int index)
{
    return lines.value(index).section(QLatin1Char(' '), 1).toLongLong();
}

} // namespace

// goodix-fpd stopped (SIGSTOP) while alice's verification waits for her
// touch: whoever needs it waits within the calls' bound, everybody else is
// answered at once.
void TestFprintBridge::stoppedServiceStallsOnlyItsOperation()
{
    QVERIFY(startAll({enrolled(alice, aliceFinger)}));
    QVERIFY(m_polkit->setAllowed(aliceUid, {verifyAction}));
    // "hold" prints nothing, so the lines are numbered 0 Claim, 1 VerifyStart, 2 ready, 3 clock, 4
    // VerifyStop, 5 Release, 6 clock, 7 Claim, 8 clock. The checks below use these indices, and a
    // new step would shift them.
    Caller alicesSignIn(m_fixture.bus().address(), aliceUid,
        {QStringLiteral("call:Claim:"), QStringLiteral("call:VerifyStart:any"),
            QStringLiteral("ready"), QStringLiteral("hold"), QStringLiteral("clock"),
            QStringLiteral("call:VerifyStop"), QStringLiteral("call:Release"),
            QStringLiteral("clock"), QStringLiteral("call:Claim:"), QStringLiteral("clock")});
    QVERIFY(alicesSignIn.waitForLine(QStringLiteral("ready")));
    QVERIFY(m_fixture.simulator().waitForPending(QStringLiteral("ok enroll=0 identify=1")));
    const pid_t daemon = pid_t(m_fixture.service().pid());
    // A stopped process keeps its connection and its name on the bus but answers nothing. For the
    // bridge this is harder than a killed one, as no signal tells it that the service is gone and
    // only a timeout ends a call.
    QVERIFY(::kill(daemon, SIGSTOP) == 0);

    // root's listing of the readers and mallory's refusal.
    const QDBusConnection root = connection(QStringLiteral("caller%1").arg(m_connections++));
    QElapsedTimer timer;
    timer.start();
    // The list of readers has to come from what the bridge already knows; asking the daemon would
    // take until the timeout.
    const QDBusMessage devices = root.call(
        QDBusMessage::createMethodCall(fprintService,
            QStringLiteral("/net/reactivated/Fprint/Manager"),
            QStringLiteral("net.reactivated.Fprint.Manager"), QStringLiteral("GetDevices")),
        QDBus::Block, 30000);
    const qint64 devicesMs = timer.elapsed();
    QCOMPARE(devices.type(), QDBusMessage::ReplyMessage);
    QVERIFY2(devicesMs < 1000, qPrintable(QString::number(devicesMs)));
    // Mallory has no grant, so her claim is refused before the daemon matters. A quick refusal
    // shows that the authorization does not wait behind alice's operation.
    const QStringList refused = runCallerTimed(malloryUid, QStringLiteral("call:Claim:"));
    QCOMPARE(refused.value(1), "Claim " + error("PermissionDenied"));
    QVERIFY2(clockAt(refused, 2) - clockAt(refused, 0) < 1000, qPrintable(refused.join('|')));

    // alice's own stop and release need nothing of the daemon's; her next
    // claim asks whether the reader is free, and ends within the bound of
    // the daemon's calls (the stop and the release of the reader's claim
    // wait for theirs before it).
    const QStringList lines = alicesSignIn.finish();
    QCOMPARE(lines.mid(0, 3), (QStringList {"Claim ok", "VerifyStart ok", "ready"}));
    QCOMPARE(lines.mid(4, 2), (QStringList {"VerifyStop ok", "Release ok"}));
    QCOMPARE(lines.value(7), "Claim " + error("Internal"));
    // The time for VerifyStop and Release together. Both are answered before the daemon has
    // confirmed anything.
    QVERIFY2(clockAt(lines, 6) - clockAt(lines, 3) < 1000, qPrintable(lines.join('|')));
    // Up to three calls follow each other, the stop, the release and the question whether the
    // reader is free, each bounded by 5 s. With 3 s of slack this allows 18 s.
    QVERIFY2(clockAt(lines, 8) - clockAt(lines, 6) < 3 * 5000 + 3000, qPrintable(lines.join('|')));

    // Calls that need the daemon, many at once, wait no longer than the
    // bound of one call behind the others' bound, each answered.
    QList<QDBusPendingCall> listings;
    timer.restart();
    for (int i = 0; i < 6; ++i) {
        // Sent without waiting for a reply, so all six are open at the bridge at the same time. A
        // blocking call would send the next one only after the last was answered.
        QDBusMessage list = QDBusMessage::createMethodCall(
            fprintService, devicePath, deviceInterface, QStringLiteral("ListEnrolledFingers"));
        list << alice;
        // Sixty seconds is far above the limit checked below, so an error can only be the bridge's
        // answer and not the client giving up.
        listings << root.asyncCall(list, 60000);
    }
    for (QDBusPendingCall &listing : listings) {
        listing.waitForFinished();
        // Internal is the bridge's own error. Had a call been left unanswered, the name would be
        // the bus's NoReply instead.
        QCOMPARE(listing.error().name(), error("Internal"));
    }
    // The limit is 18 s: two earlier calls, one call for the listings themselves and 3 s of slack.
    // Six calls handled one after the other at 5 s each would take 30 s and fail here.
    QVERIFY2(
        timer.elapsed() < 2 * 5000 + 5000 + 3000, qPrintable(QString::number(timer.elapsed())));

    // Continued, the daemon has its claim and scan back from the bridge.
    QVERIFY(::kill(daemon, SIGCONT) == 0);
    // The scan was stopped by alice while the daemon could not listen, so this shows that the stop
    // still takes effect once it runs again.
    QVERIFY(m_fixture.simulator().waitForPending(QStringLiteral("ok enroll=0 identify=0")));
    // Longer than the usual wait of 5 s, because the bridge may need to repeat a call that ran
    // into its timeout before the reader is free.
    QTRY_COMPARE_WITH_TIMEOUT(daemonState(), 1, 30000);
    // A full sign-in afterwards shows that neither the bridge nor the daemon has kept anything of
    // the interrupted one.
    QCOMPARE(runCaller(aliceUid,
                 {QStringLiteral("call:Claim:"), QStringLiteral("call:VerifyStart:any"),
                     QStringLiteral("call:VerifyStop")}),
        (QStringList {"Claim ok", "VerifyStart ok", "VerifyStop ok"}));
}

// Makes a main() with a QCoreApplication, so the test needs no display. The .moc file is included
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestFprintBridge)
#include "tst_fprintbridge.moc"
