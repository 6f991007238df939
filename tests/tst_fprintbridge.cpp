// goodix-fprint-bridge on the private bus, in front of the real daemon with
// the simulated sensor: the claim model, authorization (polkit's decisions
// from python3-dbusmock, callers of other uids through setpriv), the safety
// rule, the results of scans and the stages of an enrollment.
#include "bridgeprocess.h"
#include "filetree.h"
#include "polkitmock.h"
#include "servicefixture.h"
#include "testusers.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <ctime>
#include <memory>
#include <unistd.h>

namespace {

const QString fprintService = QStringLiteral("net.reactivated.Fprint");
const QString devicePath = QStringLiteral("/net/reactivated/Fprint/Device/0");
const QString deviceInterface = QStringLiteral("net.reactivated.Fprint.Device");
const QString verifyAction = QStringLiteral("net.reactivated.fprint.device.verify");
const QString enrollAction = QStringLiteral("net.reactivated.fprint.device.enroll");
const QString setUsernameAction = QStringLiteral("net.reactivated.fprint.device.setusername");

const QString alice = QLatin1String(TestUsers::alice.name);
const QString bob = QLatin1String(TestUsers::bob.name);
const uint aliceUid = TestUsers::alice.uid;
const uint bobUid = TestUsers::bob.uid;

QString error(const char *name)
{
    return QStringLiteral("net.reactivated.Fprint.Error.") + QLatin1String(name);
}

const auto enrolled = &SimulatorControl::templateFile;

const QString aliceFinger = QStringLiteral("right-index-finger");
const QString aliceTouch = QStringLiteral("touch alice-right-index-finger");

QStringList linesOf(const QByteArray &output)
{
    QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// fprint-caller (tests/harness/fprintcaller.cpp) as a uid of the test's
// choosing, its output read line by line.
class Caller
{
public:
    Caller(const QString &busAddress, uint uid, const QStringList &steps)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), busAddress);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList command;
        if (uid != 0)
            command << QStringLiteral("--reuid=%1").arg(uid)
                    << QStringLiteral("--regid=%1").arg(uid) << QStringLiteral("--clear-groups");
        command << QStringLiteral(FPRINT_CALLER_PATH) << steps;
        m_process.start(QStringLiteral("setpriv"), command);
    }

    ~Caller()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    bool waitForLine(const QString &line, int timeoutMs = 20000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            m_output += m_process.readAllStandardOutput();
            if (lines().contains(line))
                return true;
            if (m_process.state() == QProcess::NotRunning || deadline.hasExpired())
                return false;
            m_process.waitForReadyRead(int(qBound<qint64>(1, deadline.remainingTime(), 100)));
        }
    }

    QStringList finish(int timeoutMs = 60000)
    {
        m_process.closeWriteChannel();
        m_process.waitForFinished(timeoutMs);
        m_output += m_process.readAllStandardOutput();
        return lines();
    }

    // What it printed so far.
    QStringList lines()
    {
        m_output += m_process.readAllStandardOutput();
        return linesOf(m_output);
    }
    void kill() { m_process.kill(), m_process.waitForFinished(5000); }
    // Its unique bus name, once the step "name" has printed it.
    QString busName()
    {
        for (const QString &line : lines()) {
            if (line.startsWith(QLatin1String("name ")))
                return line.mid(5);
        }
        return QString();
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

} // namespace

class TestFprintBridge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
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
    void authorization_data();
    void authorization();
    void authorizationAsksForTheCaller();
    void polkitAbsent();
    void hungAuthorizationDelaysNobodyElse();
    void floodOfWaitingCallsIsCapped();
    void safetyRule_data();
    void safetyRule();
    void listingAndDeleting();
    void managerListsTheReader();
    void startsTheReadersServiceBesideItself();

private:
    bool startAll(const QStringList &tree,
        const ServiceFixture::Options &options = ServiceFixture::Options());
    QDBusConnection connection(const QString &name) { return m_fixture.bus().connect(name); }
    // "ok", "ok RESULT" or the error's name.
    QString call(const QDBusConnection &connection, const QString &method,
        const QVariantList &arguments = {});
    QStringList runCaller(uint uid, const QStringList &steps);
    int daemonState() { return m_fixture.proxy().state(); }

    TestUsers m_users;
    ServiceFixture m_fixture;
    std::unique_ptr<BridgeProcess> m_bridge;
    std::unique_ptr<PolkitMock> m_polkit;
    int m_connections = 0;
};

void TestFprintBridge::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("needs root: callers of other uids, and the daemon's mount namespace");
    QVERIFY2(m_users.install(), qPrintable(m_users.errorString()));
    QVERIFY2(m_fixture.startBus(), qPrintable(m_fixture.errorString()));
    // Callers of other uids reach the bus's socket.
    const QString socket
        = m_fixture.bus().address().section(QLatin1Char('='), 1).section(QLatin1Char(','), 0, 0);
    QVERIFY(QFile::setPermissions(QFileInfo(socket).path(),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther
            | QFile::ReadGroup | QFile::ExeGroup));
    m_polkit = std::make_unique<PolkitMock>(m_fixture.bus().address());
}

void TestFprintBridge::init()
{
    if (!m_polkit->isRunning())
        QVERIFY2(m_polkit->start(), qPrintable(m_polkit->errorString()));
    QVERIFY(m_polkit->setAllowed(aliceUid, {}));
    QVERIFY(m_polkit->setAllowed(bobUid, {}));
    QVERIFY(m_polkit->setHang(aliceUid, false));
}

void TestFprintBridge::cleanup()
{
    for (int i = 0; i < m_connections; ++i)
        m_fixture.bus().disconnect(QStringLiteral("caller%1").arg(i));
    m_connections = 0;
    if (m_bridge) {
        m_bridge->stop();
        m_bridge.reset();
    }
    m_fixture.stop();
}

void TestFprintBridge::cleanupTestCase()
{
    m_polkit.reset();
}

bool TestFprintBridge::startAll(const QStringList &tree, const ServiceFixture::Options &options)
{
    if (!FileTree::make(m_fixture.service().root(), tree)) {
        qWarning("cannot lay out the template tree");
        return false;
    }
    if (!m_fixture.start(options)) {
        qWarning("%s", qPrintable(m_fixture.errorString()));
        return false;
    }
    // Each user signed in with the password a moment ago: the finger is offered.
    for (const uint uid : {0u, TestUsers::alice.uid, TestUsers::bob.uid}) {
        QString error;
        if (!m_fixture.service().recordPasswordSignIn(
                uid, qint64(std::time(nullptr)), true, &error)) {
            qWarning("%s", qPrintable(error));
            return false;
        }
    }
    m_bridge = std::make_unique<BridgeProcess>(m_fixture.bus(), m_fixture.service());
    if (!m_bridge->start()) {
        qWarning("%s", qPrintable(m_bridge->errorString()));
        return false;
    }
    return true;
}

QString TestFprintBridge::call(
    const QDBusConnection &connection, const QString &method, const QVariantList &arguments)
{
    QDBusMessage message
        = QDBusMessage::createMethodCall(fprintService, devicePath, deviceInterface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = connection.call(message, QDBus::Block, 30000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return reply.errorName();
    if (reply.arguments().isEmpty())
        return QStringLiteral("ok");
    const QVariant value = reply.arguments().first();
    return QStringLiteral("ok ")
        + (value.type() == QVariant::StringList ? value.toStringList().join(QLatin1Char(','))
                                                : value.toString());
}

QStringList TestFprintBridge::runCaller(uint uid, const QStringList &steps)
{
    Caller caller(m_fixture.bus().address(), uid, steps);
    return caller.finish();
}

void TestFprintBridge::claimModel_data()
{
    // Each step: "CONNECTION METHOD [ARGUMENT]=EXPECTED", connections A and B
    // of root (which needs no authorization).
    QTest::addColumn<QStringList>("steps");

    const QString inUse = error("AlreadyInUse");
    const QString notClaimed = error("ClaimDevice");
    const QString badFinger = error("InvalidFingername");
    QTest::newRow("a second claimer") << QStringList {"A Claim alice=ok", "B Claim bob=" + inUse,
        "B Claim alice=" + inUse, "A Claim alice=" + inUse, "A Release=ok", "B Claim bob=ok"};
    QTest::newRow("release by another sender") << QStringList {"A Claim alice=ok",
        "B Release=" + inUse, "A Release=ok", "A Release=" + notClaimed, "B Release=" + notClaimed};
    QTest::newRow("scans by another sender") << QStringList {"A Claim alice=ok",
        "B VerifyStart any=" + inUse, "B VerifyStop=" + inUse, "B EnrollStart right-thumb=" + inUse,
        "B EnrollStop=" + inUse, "B DeleteEnrolledFingers2=" + inUse,
        "B DeleteEnrolledFinger right-thumb=" + inUse, "B DeleteEnrolledFingers alice=" + inUse};
    QTest::newRow("nothing without a claim") << QStringList {"A VerifyStart any=" + notClaimed,
        "A VerifyStop=" + notClaimed, "A EnrollStart right-thumb=" + notClaimed,
        "A EnrollStop=" + notClaimed, "A DeleteEnrolledFingers2=" + notClaimed};
    QTest::newRow("stopping what does not run")
        << QStringList {"A Claim alice=ok", "A VerifyStop=" + error("NoActionInProgress"),
               "A EnrollStop=" + error("NoActionInProgress")};
    QTest::newRow("one scan at a time") << QStringList {"A Claim alice=ok", "A VerifyStart any=ok",
        "A EnrollStart right-thumb=" + inUse, "A VerifyStart any=" + inUse,
        "A DeleteEnrolledFingers2=" + inUse, "A EnrollStop=" + error("NoActionInProgress"),
        "A VerifyStop=ok", "A EnrollStart right-thumb=ok", "A EnrollStop=ok"};
    QTest::newRow("finger names") << QStringList {"A Claim alice=ok",
        "A EnrollStart any=" + badFinger, "A EnrollStart =" + badFinger,
        "A EnrollStart thumb=" + badFinger, "A VerifyStart left-pinky=" + badFinger,
        "A DeleteEnrolledFinger any=" + badFinger,
        "A DeleteEnrolledFinger left-thumb=" + error("NoEnrolledPrints"),
        "A VerifyStart left-thumb=" + error("NoEnrolledPrints"), "A VerifyStart =ok"};
    QTest::newRow("names that are no user") << QStringList {"A Claim ../alice=" + error("Internal"),
        "A Claim .alice=" + error("Internal"), "A Claim a/b=" + error("Internal"),
        "A ListEnrolledFingers ..=" + error("Internal"), "A Claim alice=ok"};
}

void TestFprintBridge::claimModel()
{
    QFETCH(QStringList, steps);
    QVERIFY(startAll({enrolled(alice, aliceFinger)}));
    const QDBusConnection a = connection(QStringLiteral("caller%1").arg(m_connections++));
    const QDBusConnection b = connection(QStringLiteral("caller%1").arg(m_connections++));
    for (const QString &step : qAsConst(steps)) {
        const QString action = step.section(QLatin1Char('='), 0, 0);
        const QString expected = step.section(QLatin1Char('='), 1);
        const QStringList words = action.split(QLatin1Char(' '));
        QVariantList arguments;
        if (words.size() > 2)
            arguments << words.at(2);
        else if (action.endsWith(QLatin1Char(' ')))
            arguments << QString();
        QCOMPARE(words.at(0) + QLatin1Char(' ')
                + call(words.at(0) == QLatin1String("A") ? a : b, words.at(1), arguments),
            words.at(0) + QLatin1Char(' ') + expected);
    }
    // Whatever happened, no scan is left running once the claim is given
    // back.
    call(a, QStringLiteral("Release"));
    call(b, QStringLiteral("Release"));
    QVERIFY(m_fixture.simulator().waitForPending(QStringLiteral("ok enroll=0 identify=0")));
    QCOMPARE(daemonState(), 1);
}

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
        lockHolder.start(QStringLiteral("flock"),
            {QStringLiteral("--no-fork"),
                m_fixture.service().runDir() + QStringLiteral("/claim.lock"),
                QStringLiteral("sleep"), QStringLiteral("60")});
        QVERIFY(lockHolder.waitForStarted());
        QTRY_VERIFY(QFile::exists(m_fixture.service().runDir() + QStringLiteral("/claim.lock")));
        QThread::msleep(200);
    } else {
        QDBusPendingReply<> claimed = m_fixture.proxy().Claim(QStringLiteral("carol"), true);
        claimed.waitForFinished();
        QVERIFY(!claimed.isError());
    }
    const QDBusConnection a = connection(QStringLiteral("caller%1").arg(m_connections++));
    QCOMPARE(call(a, QStringLiteral("Claim"), {alice}), error("AlreadyInUse"));
    // The other holder's claim is left as it was.
    QCOMPARE(daemonState(), holder == QLatin1String("lock") ? 1 : 2);
    lockHolder.kill();
    lockHolder.waitForFinished();
    if (holder == QLatin1String("daemon")) {
        QDBusPendingReply<> released = m_fixture.proxy().Claim(QStringLiteral("carol"), false);
        released.waitForFinished();
        QVERIFY(!released.isError());
    }
    QCOMPARE(call(a, QStringLiteral("Claim"), {alice}), QStringLiteral("ok"));
}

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
        Caller caller(m_fixture.bus().address(), 0,
            {QStringLiteral("call:Claim:alice"), QStringLiteral("call:") + scan,
                QStringLiteral("ready"), QStringLiteral("hold")});
        QVERIFY2(caller.waitForLine(QStringLiteral("ready")),
            qPrintable(caller.lines().join(QLatin1Char('|'))));
        QVERIFY(m_fixture.simulator().waitForPending(scan.startsWith(QLatin1String("Verify"))
                ? QStringLiteral("ok enroll=0 identify=1")
                : QStringLiteral("ok enroll=1 identify=0")));
        QCOMPARE(daemonState(), 2);
        if (killed)
            caller.kill();
        else
            caller.finish();
    }
    QVERIFY(m_fixture.simulator().waitForPending(QStringLiteral("ok enroll=0 identify=0")));
    QTRY_COMPARE(daemonState(), 1);
    // The touch that follows answers nobody.
    QVERIFY_SIMULATOR(m_fixture.simulator(), aliceTouch);
    const QDBusConnection b = connection(QStringLiteral("caller%1").arg(m_connections++));
    QCOMPARE(call(b, QStringLiteral("Claim"), {bob}), QStringLiteral("ok"));
}

void TestFprintBridge::verifyResults_data()
{
    QTest::addColumn<QStringList>("touches");
    QTest::addColumn<QStringList>("statuses");

    QTest::newRow("match") << QStringList {aliceTouch}
                           << QStringList {"VerifyStatus verify-match done"};
    QTest::newRow("no match") << QStringList {"touch mallory-thumb"}
                              << QStringList {"VerifyStatus verify-no-match done"};
    QTest::newRow("poor captures, then a match")
        << QStringList {aliceTouch + " poor", aliceTouch + " poor", aliceTouch}
        << QStringList {"VerifyStatus verify-retry-scan more",
               "VerifyStatus verify-retry-scan more", "VerifyStatus verify-match done"};
    QTest::newRow("a library error") << QStringList {"report identify -7 0"}
                                     << QStringList {"VerifyStatus verify-retry-scan more"};
}

void TestFprintBridge::verifyResults()
{
    QFETCH(QStringList, touches);
    QFETCH(QStringList, statuses);
    QVERIFY(startAll({enrolled(alice, aliceFinger)}));
    QVERIFY(m_polkit->setAllowed(aliceUid, {verifyAction}));
    const bool ends = statuses.last().endsWith(QLatin1String(" done"));
    Caller caller(m_fixture.bus().address(), aliceUid,
        {QStringLiteral("call:Claim:"), QStringLiteral("call:VerifyStart:any"),
            QStringLiteral("ready"), QStringLiteral("wait:verify"),
            QStringLiteral("call:VerifyStop"), QStringLiteral("call:Release")});
    QVERIFY2(caller.waitForLine(QStringLiteral("ready")),
        qPrintable(caller.lines().join(QLatin1Char('|'))));
    for (const QString &touch : qAsConst(touches)) {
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
        QVERIFY(m_fixture.simulator().waitForPending(QStringLiteral("ok enroll=0 identify=1")));
    }
}

void TestFprintBridge::forgedStatusIsIgnored()
{
    QVERIFY(startAll({enrolled(alice, aliceFinger)}));
    QVERIFY(m_polkit->setAllowed(aliceUid, {verifyAction}));
    Caller caller(m_fixture.bus().address(), aliceUid,
        {QStringLiteral("call:Claim:"), QStringLiteral("call:VerifyStart:any"),
            QStringLiteral("ready"), QStringLiteral("wait:verify")});
    QVERIFY(caller.waitForLine(QStringLiteral("ready")));
    QVERIFY(m_fixture.simulator().waitForPending(QStringLiteral("ok enroll=0 identify=1")));
    // Any connection may send a signal that looks like the daemon's: a
    // match for alice, from the test's own connection.
    QDBusMessage forged = QDBusMessage::createSignal(
        ServiceProcess::objectPath, ServiceProcess::interfaceName, QStringLiteral("VerifyStatus"));
    forged << alice << 0 << QStringLiteral("{\n}\n");
    QVERIFY(m_fixture.bus().connection().send(forged));
    QVERIFY(m_fixture.sync());
    QVERIFY_SIMULATOR(m_fixture.simulator(), QStringLiteral("touch mallory-thumb"));
    QCOMPARE(caller.finish(),
        (QStringList {"Claim ok", "VerifyStart ok", "ready", "VerifyStatus verify-no-match done"}));
}

void TestFprintBridge::serviceLeavesDuringScan()
{
    QVERIFY(startAll({enrolled(alice, aliceFinger)}));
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

void TestFprintBridge::enrollmentStages_data()
{
    // Touches the simulated library takes for one enrollment.
    QTest::addColumn<int>("touches");
    QTest::addColumn<bool>("poorTouch");
    QTest::newRow("three touches") << 3 << false;
    QTest::newRow("five touches, one poor") << 5 << true;
    QTest::newRow("more touches than stages") << 14 << false;
    QTest::newRow("one touch") << 1 << false;
}

// As GNOME Settings enrolls: a user's own claim, EnrollStart, the stages
// counted until enroll-completed, EnrollStop, Release; then the finger is
// listed.
void TestFprintBridge::enrollmentStages()
{
    QFETCH(int, touches);
    QFETCH(bool, poorTouch);
    QVERIFY(startAll(
        {}, ServiceFixture::Options::withScript({QStringLiteral("touches %1").arg(touches)})));
    QVERIFY(m_polkit->setAllowed(aliceUid, {verifyAction, enrollAction}));
    Caller caller(m_fixture.bus().address(), aliceUid,
        {QStringLiteral("call:GetDefaultDevice"), QStringLiteral("call:Claim:"),
            QStringLiteral("get:num-enroll-stages"), QStringLiteral("call:EnrollStart:right-thumb"),
            QStringLiteral("ready"), QStringLiteral("wait:enroll"),
            QStringLiteral("call:EnrollStop"), QStringLiteral("call:Release"),
            QStringLiteral("call:ListEnrolledFingers:"), QStringLiteral("get:num-enroll-stages")});
    QVERIFY(caller.waitForLine(QStringLiteral("ready")));
    for (int touch = 0; touch < touches; ++touch) {
        QVERIFY(m_fixture.simulator().waitForPending(QStringLiteral("ok enroll=1 identify=0")));
        if (poorTouch && touch == 1) {
            QVERIFY_SIMULATOR(
                m_fixture.simulator(), QStringLiteral("touch alice-right-thumb poor"));
            QVERIFY(m_fixture.simulator().waitForPending(QStringLiteral("ok enroll=1 identify=0")));
        }
        QVERIFY_SIMULATOR(m_fixture.simulator(), QStringLiteral("touch alice-right-thumb"));
    }
    const QStringList lines = caller.finish();
    QVERIFY2(lines.size() > 6, qPrintable(lines.join(QLatin1Char('|'))));
    QCOMPARE(lines.mid(0, 5),
        (QStringList {"GetDefaultDevice ok /net/reactivated/Fprint/Device/0", "Claim ok",
            "num-enroll-stages 10", "EnrollStart ok", "ready"}));
    const QStringList statuses = lines.filter(QStringLiteral("EnrollStatus "));
    QCOMPARE(statuses.count(QStringLiteral("EnrollStatus enroll-stage-passed more")), 9);
    QCOMPARE(
        statuses.count(QStringLiteral("EnrollStatus enroll-retry-scan more")), poorTouch ? 1 : 0);
    QCOMPARE(statuses.filter(QStringLiteral(" done")),
        QStringList {"EnrollStatus enroll-completed done"});
    QCOMPARE(statuses.last(), QStringLiteral("EnrollStatus enroll-completed done"));
    // (stages passed + 1) / stages is 1 exactly at completion.
    QCOMPARE(lines.mid(lines.indexOf(statuses.last()) + 1),
        (QStringList {"stages 9 of 10", "EnrollStop ok", "Release ok",
            "ListEnrolledFingers ok right-thumb", "num-enroll-stages -1"}));
    QVERIFY(QFile::exists(m_fixture.service().root() + QStringLiteral("/alice/right-thumb")));
}

void TestFprintBridge::authorization_data()
{
    QTest::addColumn<uint>("uid");
    QTest::addColumn<QStringList>("allowed");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("answers");

    const QString denied = error("PermissionDenied");
    QTest::newRow("own claim with verify")
        << aliceUid << QStringList {verifyAction}
        << QStringList {"call:Claim:", "call:VerifyStart:any", "call:VerifyStop", "call:Release"}
        << QStringList {"Claim ok", "VerifyStart ok", "VerifyStop ok", "Release ok"};
    QTest::newRow("own name given, with verify")
        << aliceUid << QStringList {verifyAction}
        << QStringList {"call:ListEnrolledFingers:alice", "call:Claim:alice"}
        << QStringList {"ListEnrolledFingers ok right-index-finger", "Claim ok"};
    QTest::newRow("own claim with enroll only")
        << aliceUid << QStringList {enrollAction}
        << QStringList {"call:Claim:", "call:VerifyStart:any", "call:ListEnrolledFingers:"}
        << QStringList {"Claim ok", "VerifyStart " + denied, "ListEnrolledFingers " + denied};
    QTest::newRow("other user's name without setusername")
        << aliceUid << QStringList {verifyAction, enrollAction}
        << QStringList {"call:Claim:bob", "call:ListEnrolledFingers:bob",
               "call:DeleteEnrolledFingers:bob"}
        << QStringList {"Claim " + denied, "ListEnrolledFingers " + denied,
               "DeleteEnrolledFingers " + denied};
    QTest::newRow("other user's name with setusername")
        << aliceUid << QStringList {verifyAction, setUsernameAction}
        << QStringList {"call:Claim:bob", "call:EnrollStart:left-thumb", "call:Release"}
        << QStringList {"Claim ok", "EnrollStart " + denied, "Release ok"};
    QTest::newRow("setusername alone")
        << aliceUid << QStringList {setUsernameAction} << QStringList {"call:Claim:bob"}
        << QStringList {"Claim " + denied};
    QTest::newRow("enroll with verify only")
        << aliceUid << QStringList {verifyAction}
        << QStringList {"call:Claim:", "call:EnrollStart:left-thumb", "call:DeleteEnrolledFingers2",
               "call:DeleteEnrolledFinger:right-index-finger",
               "call:DeleteEnrolledFingers:", "call:Release", "call:ListEnrolledFingers:"}
        << QStringList {"Claim ok", "EnrollStart " + denied, "DeleteEnrolledFingers2 " + denied,
               "DeleteEnrolledFinger " + denied, "DeleteEnrolledFingers " + denied, "Release ok",
               "ListEnrolledFingers ok right-index-finger"};
    QTest::newRow("nothing granted")
        << aliceUid << QStringList()
        << QStringList {"call:Claim:", "call:ListEnrolledFingers:", "call:GetDevices"}
        << QStringList {"Claim " + denied, "ListEnrolledFingers " + denied,
               "GetDevices ok /net/reactivated/Fprint/Device/0"};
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
    const int checksBefore = m_polkit->checks().size();
    QCOMPARE(runCaller(uid, steps), answers);
    // Root is never asked about.
    if (uid == 0)
        QCOMPARE(m_polkit->checks().size(), checksBefore);
}

void TestFprintBridge::authorizationAsksForTheCaller()
{
    QVERIFY(startAll({enrolled(alice, aliceFinger)}));
    QVERIFY(m_polkit->setAllowed(aliceUid, {verifyAction}));
    const int before = m_polkit->checks().size();
    Caller caller(m_fixture.bus().address(), aliceUid,
        {QStringLiteral("name"), QStringLiteral("call:Claim:bob")});
    const QStringList lines = caller.finish();
    QCOMPARE(lines.value(1), "Claim " + error("PermissionDenied"));
    const QList<PolkitMock::Check> checks = m_polkit->checks().mid(before);
    QStringList asked;
    for (const PolkitMock::Check &check : checks) {
        QCOMPARE(check.subjectKind, QStringLiteral("system-bus-name"));
        QCOMPARE(check.busName, caller.busName());
        QCOMPARE(check.uid, qint64(aliceUid));
        // AllowUserInteraction, as the desktops' clients rely on.
        QCOMPARE(check.flags, 1u);
        asked << check.action;
    }
    QCOMPARE(asked, (QStringList {verifyAction, setUsernameAction}));
}

void TestFprintBridge::polkitAbsent()
{
    QVERIFY(startAll({enrolled(alice, aliceFinger)}));
    m_polkit->stop();
    QCOMPARE(runCaller(aliceUid,
                 {QStringLiteral("call:Claim:"), QStringLiteral("call:ListEnrolledFingers:")}),
        (QStringList {"Claim " + error("PermissionDenied"),
            "ListEnrolledFingers " + error("PermissionDenied")}));
    QCOMPARE(runCaller(0, {QStringLiteral("call:Claim:alice"), QStringLiteral("call:Release")}),
        (QStringList {"Claim ok", "Release ok"}));
}

void TestFprintBridge::hungAuthorizationDelaysNobodyElse()
{
    QVERIFY(startAll({enrolled(alice, aliceFinger), enrolled(bob, QStringLiteral("left-thumb"))}));
    QVERIFY(m_polkit->setAllowed(aliceUid, {verifyAction}));
    QVERIFY(m_polkit->setAllowed(bobUid, {verifyAction}));
    QVERIFY(m_polkit->setHang(aliceUid, true));
    Caller hung(m_fixture.bus().address(), aliceUid, {QStringLiteral("call:Claim:")});
    QTRY_COMPARE(m_polkit->heldChecks(), 1);
    // While alice's check hangs, bob is answered, and root too.
    QCOMPARE(runCaller(bobUid, {QStringLiteral("call:ListEnrolledFingers:")}),
        QStringList {"ListEnrolledFingers ok left-thumb"});
    QCOMPARE(runCaller(0, {QStringLiteral("call:ListEnrolledFingers:alice")}),
        QStringList {"ListEnrolledFingers ok right-index-finger"});
    QVERIFY(hung.lines().isEmpty());
    QVERIFY(m_polkit->setHang(aliceUid, false));
    QCOMPARE(hung.finish(), QStringList {"Claim ok"});
}

void TestFprintBridge::floodOfWaitingCallsIsCapped()
{
    QVERIFY(startAll({enrolled(alice, aliceFinger), enrolled(bob, QStringLiteral("left-thumb"))}));
    QVERIFY(m_polkit->setAllowed(aliceUid, {verifyAction}));
    QVERIFY(m_polkit->setAllowed(bobUid, {verifyAction}));
    QVERIFY(m_polkit->setHang(aliceUid, true));
    const int calls = 40;
    Caller flood(m_fixture.bus().address(), aliceUid,
        {QStringLiteral("flood:%1:ListEnrolledFingers:").arg(calls)});
    // Beyond its share, alice's calls are refused at once; the rest wait.
    const QString refused = QStringLiteral("reply org.freedesktop.DBus.Error.LimitsExceeded");
    QTRY_COMPARE(flood.lines().count(refused), calls - 8);
    QCOMPARE(m_polkit->heldChecks(), 8);
    QCOMPARE(runCaller(bobUid, {QStringLiteral("call:ListEnrolledFingers:")}),
        QStringList {"ListEnrolledFingers ok left-thumb"});
    QVERIFY(m_polkit->setHang(aliceUid, false));
    const QStringList lines = flood.finish();
    QCOMPARE(lines.size(), calls);
    QCOMPARE(lines.count(QStringLiteral("reply ok")), 8);
    // And its share is free again.
    QCOMPARE(runCaller(aliceUid, {QStringLiteral("call:ListEnrolledFingers:")}),
        QStringList {"ListEnrolledFingers ok right-index-finger"});
}

void TestFprintBridge::safetyRule_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QString>("answer");
    const QString alone = enrolled(alice, aliceFinger);
    const QString refused = "VerifyStart " + error("NoEnrolledPrints");
    QTest::newRow("alice alone") << QStringList {alone} << "VerifyStart ok";
    QTest::newRow("bob enrolled too")
        << QStringList {alone, enrolled(bob, "left-thumb")} << refused;
    QTest::newRow("bob with a name the bridge does not show")
        << QStringList {alone, enrolled(bob, "thumb")} << refused;
    QTest::newRow("bob with a hidden file") << QStringList {alone, "bob/.thumb=x"} << refused;
    QTest::newRow("bob's empty folder") << QStringList {alone, "bob/"} << "VerifyStart ok";
    QTest::newRow("alice's finger under another name")
        << QStringList {enrolled(alice, "thumb")} << refused;
}

void TestFprintBridge::safetyRule()
{
    QFETCH(QStringList, tree);
    QFETCH(QString, answer);
    QVERIFY(startAll(tree));
    QCOMPARE(
        runCaller(0, {QStringLiteral("call:Claim:alice"), QStringLiteral("call:VerifyStart:any")}),
        (QStringList {"Claim ok", answer}));
    // An identification was started only for the verification allowed.
    QCOMPARE(m_fixture.callCount(QStringLiteral("FpAsyncIdentifyFingerWithoutAccountinfo")),
        answer == QLatin1String("VerifyStart ok") ? 1 : 0);
}

void TestFprintBridge::listingAndDeleting()
{
    QVERIFY(startAll({enrolled(alice, "right-thumb"), enrolled(alice, "left-thumb"),
        enrolled(alice, "thumb"), enrolled(bob, "left-thumb")}));
    const QDBusConnection a = connection(QStringLiteral("caller%1").arg(m_connections++));
    const QDBusConnection b = connection(QStringLiteral("caller%1").arg(m_connections++));
    // Only the ten finger names are shown, in their order.
    QCOMPARE(call(a, QStringLiteral("ListEnrolledFingers"), {alice}),
        QStringLiteral("ok left-thumb,right-thumb"));
    QCOMPARE(call(a, QStringLiteral("ListEnrolledFingers"), {QStringLiteral("carol")}),
        error("NoEnrolledPrints"));
    QCOMPARE(call(a, QStringLiteral("Claim"), {alice}), QStringLiteral("ok"));
    QCOMPARE(call(a, QStringLiteral("DeleteEnrolledFinger"), {QStringLiteral("right-thumb")}),
        QStringLiteral("ok"));
    QCOMPARE(
        call(a, QStringLiteral("ListEnrolledFingers"), {alice}), QStringLiteral("ok left-thumb"));
    // The legacy deletion of another user's fingers waits for no claim of
    // its own, but not while another caller holds the device.
    QCOMPARE(call(b, QStringLiteral("DeleteEnrolledFingers"), {bob}), error("AlreadyInUse"));
    QCOMPARE(call(a, QStringLiteral("DeleteEnrolledFingers2")), QStringLiteral("ok"));
    QCOMPARE(call(a, QStringLiteral("Release")), QStringLiteral("ok"));
    QCOMPARE(call(b, QStringLiteral("DeleteEnrolledFingers"), {bob}), QStringLiteral("ok"));
    QCOMPARE(daemonState(), 1);
    QCOMPARE(
        FileTree::snapshot(m_fixture.service().root()).filter(QStringLiteral("=")), QStringList());
}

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
    QVERIFY(m_fixture.service().writeActivationFile(services.path()));
    QVERIFY2(m_fixture.restartBus(services.path()), qPrintable(m_fixture.errorString()));
    m_bridge = std::make_unique<BridgeProcess>(m_fixture.bus(), m_fixture.service());
    QVERIFY2(m_bridge->start(), qPrintable(m_bridge->errorString()));

    // Nobody has called the bridge: its own start had the service started.
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.bus().nameHasOwner(ServiceProcess::serviceName), 10000);
    const uint daemon
        = m_fixture.bus().connection().interface()->servicePid(ServiceProcess::serviceName);
    QVERIFY(daemon > 0);
    QCOMPARE(m_fixture.proxy().state(), 1);

    // The started daemon ends with its bus; the bus the other cases use
    // starts nothing, and has a polkit mock of its own again.
    m_bridge->stop();
    m_bridge.reset();
    QVERIFY2(m_fixture.restartBus(), qPrintable(m_fixture.errorString()));
    QVERIFY(QTest::qWaitFor([daemon] { return kill(pid_t(daemon), 0) != 0; }, 10000));
    m_polkit.reset();
    m_polkit = std::make_unique<PolkitMock>(m_fixture.bus().address());
}

QTEST_GUILESS_MAIN(TestFprintBridge)
#include "tst_fprintbridge.moc"
