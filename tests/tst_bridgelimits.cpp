// What one local user can do to the bridge for everybody else: pin the call
// budget with calls an authorization agent never answers, over many
// connections; flood it with calls that want no answer or with oversized
// names; and find polkit not running yet after boot. The real bridge in
// front of the real daemon on the test bus, polkit's decisions from
// python3-dbusmock, the flooding user through setpriv.
#include "bridgeprocess.h"
#include "filetree.h"
#include "fprintcallerprocess.h"
#include "polkitmock.h"
#include "servicefixture.h"
#include "testusers.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <unistd.h>

#ifdef GOODIX_SANITIZED
// A sanitizer's allocator holds freed memory in quarantine, and its bridge
// reads a flood several times slower.
constexpr bool sanitized = true;
constexpr int noReplyCalls = 20000;
#else
constexpr bool sanitized = false;
constexpr int noReplyCalls = 80000;
#endif

namespace {

// What stayed of a flood in the bridge: at most a fifth more than before.
bool memoryKept(qint64 before, qint64 after)
{
    if (sanitized) {
        qInfo("VmRSS not checked: a sanitizer's allocator holds freed memory in quarantine");
        return true;
    }
    return after > 0 && after <= before * 12 / 10;
}

const QString fprintService = QStringLiteral("net.reactivated.Fprint");
const QString verifyAction = QStringLiteral("net.reactivated.fprint.device.verify");
const QString limitsExceeded = QStringLiteral("reply org.freedesktop.DBus.Error.LimitsExceeded");

const uint aliceUid = TestUsers::alice.uid;
// The user who floods.
const uint malloryUid = TestUsers::bob.uid;
const QString aliceFinger = QStringLiteral("right-index-finger");
const QStringList aliceList {QStringLiteral("call:ListEnrolledFingers:")};
const QStringList aliceListed {QStringLiteral("ListEnrolledFingers ok right-index-finger")};

using Caller = FprintCallerProcess;

// VmRSS, or with `field` another line of the process's status in KiB.
qint64 residentKiB(uint pid, const QByteArray &field = "VmRSS:")
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

class TestBridgeLimits : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void budgetIsPerUser_data();
    void budgetIsPerUser();
    void callsWantingNoAnswerAreDropped();
    void endingCallsWantingNoAnswerAreHonoured();
    void oversizedArgumentsRefusedAtOnce_data();
    void oversizedArgumentsRefusedAtOnce();
    void floodOfOversizedNames();
    void polkitStartedByTheBus();

private:
    bool startAll();
    QStringList run(uint uid, const QStringList &steps)
    {
        return Caller(m_fixture.bus().address(), uid, steps).finish();
    }
    uint bridgePid() { return m_fixture.bus().connection().interface()->servicePid(fprintService); }

    TestUsers m_users;
    ServiceFixture m_fixture;
    std::unique_ptr<BridgeProcess> m_bridge;
    std::unique_ptr<PolkitMock> m_polkit;
};

void TestBridgeLimits::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("needs root: callers of other uids, and the daemon's mount namespace");
    QVERIFY2(m_users.install(), qPrintable(m_users.errorString()));
    QVERIFY2(m_fixture.startBus(), qPrintable(m_fixture.errorString()));
    const QString socket
        = m_fixture.bus().address().section(QLatin1Char('='), 1).section(QLatin1Char(','), 0, 0);
    QVERIFY(QFile::setPermissions(QFileInfo(socket).path(),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther
            | QFile::ReadGroup | QFile::ExeGroup));
    m_polkit = std::make_unique<PolkitMock>(m_fixture.bus().address());
}

void TestBridgeLimits::init()
{
    if (!m_polkit->isRunning())
        QVERIFY2(m_polkit->start(), qPrintable(m_polkit->errorString()));
    QVERIFY(m_polkit->setAllowed(aliceUid, {verifyAction}));
    QVERIFY(m_polkit->setAllowed(malloryUid, {verifyAction}));
    QVERIFY(m_polkit->setHang(malloryUid, false));
}

void TestBridgeLimits::cleanup()
{
    if (m_bridge) {
        m_bridge->stop();
        m_bridge.reset();
    }
    m_fixture.stop();
}

bool TestBridgeLimits::startAll()
{
    if (!FileTree::make(m_fixture.service().root(),
            {SimulatorControl::templateFile(QLatin1String(TestUsers::alice.name), aliceFinger)})) {
        qWarning("cannot lay out the template tree");
        return false;
    }
    if (!m_fixture.start()) {
        qWarning("%s", qPrintable(m_fixture.errorString()));
        return false;
    }
    m_bridge = std::make_unique<BridgeProcess>(m_fixture.bus(), m_fixture.service());
    if (!m_bridge->start()) {
        qWarning("%s", qPrintable(m_bridge->errorString()));
        return false;
    }
    return true;
}

void TestBridgeLimits::budgetIsPerUser_data()
{
    QTest::addColumn<bool>("polkitStopped");
    // The authorization service takes the cancellations; or it is stopped
    // and takes nothing, and the places still come back.
    QTest::newRow("polkit cancels") << false;
    QTest::newRow("polkit stopped") << true;
}

void TestBridgeLimits::budgetIsPerUser()
{
    QFETCH(bool, polkitStopped);
    QVERIFY(startAll());
    QVERIFY(m_polkit->setHang(malloryUid, true));
    // Seventeen connections of one user, eight claims each, held by an
    // agent that never answers.
    const int connections = 17;
    const int calls = 8;
    std::vector<std::unique_ptr<Caller>> flood;
    for (int i = 0; i < connections; ++i)
        flood.push_back(std::make_unique<Caller>(m_fixture.bus().address(), malloryUid,
            QStringList {QStringLiteral("flood:%1:Claim:").arg(calls)}));
    const auto refused = [&flood] {
        int count = 0;
        for (const auto &caller : flood)
            count += caller->lines().count(limitsExceeded);
        return count;
    };
    QTRY_COMPARE_WITH_TIMEOUT(refused(), connections * calls - 8, 20000);
    QCOMPARE(m_polkit->heldChecks(), 8);

    // Root (a greeter, sudo through pam_fprintd) and alice are answered.
    QCOMPARE(run(0, {QStringLiteral("call:Claim:alice"), QStringLiteral("call:Release")}),
        (QStringList {"Claim ok", "Release ok"}));
    QCOMPARE(run(aliceUid, aliceList), aliceListed);
    QCOMPARE(run(aliceUid, {QStringLiteral("call:GetDevices")}),
        QStringList {"GetDevices ok /net/reactivated/Fprint/Device/0"});

    // The flooding connections leave: their checks are cancelled at polkit
    // and their places given back without waiting for its answer.
    if (polkitStopped)
        QVERIFY(::kill(pid_t(m_fixture.bus().connection().interface()->servicePid(
                           QStringLiteral("org.freedesktop.PolicyKit1"))),
                    SIGSTOP)
            == 0);
    const uint polkitPid = m_fixture.bus().connection().interface()->servicePid(
        QStringLiteral("org.freedesktop.PolicyKit1"));
    for (auto &caller : flood)
        caller->kill();
    if (!polkitStopped)
        QTRY_COMPARE(m_polkit->cancelledChecks(), 8);
    // Mallory's whole share is free again: eight more wait, the ninth is
    // refused.
    Caller again(m_fixture.bus().address(), malloryUid,
        {QStringLiteral("flood:%1:ListEnrolledFingers:").arg(calls + 1)});
    QTRY_COMPARE_WITH_TIMEOUT(again.lines().count(limitsExceeded), 1, 20000);
    QTest::qWait(200);
    QCOMPARE(again.lines(), QStringList {limitsExceeded});
    if (polkitStopped) {
        QVERIFY(::kill(pid_t(polkitPid), SIGCONT) == 0);
    } else {
        QCOMPARE(m_polkit->heldChecks(), 8);
    }
    QVERIFY(m_polkit->setHang(malloryUid, false));
    // Mallory has no fingers: each of them is answered so.
    QTRY_COMPARE(
        again.lines().count(QStringLiteral("reply net.reactivated.Fprint.Error.NoEnrolledPrints")),
        calls);
}

void TestBridgeLimits::callsWantingNoAnswerAreDropped()
{
    QVERIFY(startAll());
    QCOMPARE(run(aliceUid, aliceList), aliceListed);
    const uint pid = bridgePid();
    const qint64 before = residentKiB(pid);
    const int checksBefore = m_polkit->checks().size();
    QProcess flood;
    flood.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_fixture.bus().address());
    flood.setProcessEnvironment(env);
    flood.start(QStringLiteral("setpriv"),
        {QStringLiteral("--reuid=%1").arg(malloryUid), QStringLiteral("--regid=%1").arg(malloryUid),
            QStringLiteral("--clear-groups"), QStringLiteral(NO_REPLY_FLOOD_PATH),
            QStringLiteral("--fprint"), QString::number(noReplyCalls)});
    QVERIFY(flood.waitForFinished(120000));
    QCOMPARE(flood.readAll().trimmed(), "sent " + QByteArray::number(noReplyCalls));
    // Alice's call after the flood is answered once the bridge has read
    // every one of them.
    QCOMPARE(run(aliceUid, aliceList), aliceListed);
    const qint64 after = residentKiB(pid);
    qInfo("bridge VmRSS %lld KiB before %d calls wanting no answer, %lld KiB after", before,
        noReplyCalls, after);
    // None of them was worked on: polkit was asked only for alice's call.
    QCOMPARE(m_polkit->checks().size(), checksBefore + 1);
    QVERIFY2(memoryKept(before, after),
        qPrintable(QStringLiteral("VmRSS grew from %1 KiB to %2 KiB").arg(before).arg(after)));
}

void TestBridgeLimits::endingCallsWantingNoAnswerAreHonoured()
{
    QVERIFY(startAll());
    const auto deviceCall = [](const QString &method, const QVariantList &arguments = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(fprintService,
            QStringLiteral("/net/reactivated/Fprint/Device/0"),
            QStringLiteral("net.reactivated.Fprint.Device"), method);
        message.setArguments(arguments);
        return message;
    };
    QDBusConnection first = m_fixture.bus().connect(QStringLiteral("first"));
    QDBusConnection second = m_fixture.bus().connect(QStringLiteral("second"));
    QCOMPARE(first.call(deviceCall(QStringLiteral("Claim"), {QStringLiteral("alice")})).type(),
        QDBusMessage::ReplyMessage);
    // Sent without wanting a reply: the release is done, the claim after it
    // dropped.
    QVERIFY(first.send(deviceCall(QStringLiteral("Release"))));
    QVERIFY(first.send(deviceCall(QStringLiteral("Claim"), {QStringLiteral("alice")})));
    // The bridge takes a connection's calls in order: both are dealt with
    // once this one is answered.
    QDBusMessage introspect = QDBusMessage::createMethodCall(fprintService,
        QStringLiteral("/net/reactivated/Fprint/Device/0"),
        QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    QCOMPARE(first.call(introspect).type(), QDBusMessage::ReplyMessage);
    const QDBusMessage claimed
        = second.call(deviceCall(QStringLiteral("Claim"), {QStringLiteral("alice")}));
    QCOMPARE(claimed.errorName(), QString());
    QCOMPARE(second.call(deviceCall(QStringLiteral("Release"))).type(), QDBusMessage::ReplyMessage);
    m_fixture.bus().disconnect(QStringLiteral("first"));
    m_fixture.bus().disconnect(QStringLiteral("second"));
}

void TestBridgeLimits::oversizedArgumentsRefusedAtOnce_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("answer");
    const QString invalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
    const QString invalidFinger = QStringLiteral("net.reactivated.Fprint.Error.InvalidFingername");
    const QString a257(257, QLatin1Char('a'));
    // 129 characters, 258 bytes in UTF-8.
    const QString wide(129, QChar(0x00E9));
    QTest::newRow("Claim, 257 bytes")
        << QStringList {"call:Claim:" + a257} << "Claim " + invalidArgs;
    QTest::newRow("Claim, 129 two-byte characters")
        << QStringList {"call:Claim:" + wide} << "Claim " + invalidArgs;
    QTest::newRow("ListEnrolledFingers, 257 bytes")
        << QStringList {"call:ListEnrolledFingers:" + a257} << "ListEnrolledFingers " + invalidArgs;
    QTest::newRow("DeleteEnrolledFingers, 64 KiB")
        << QStringList {"call:DeleteEnrolledFingers:" + QString(65536, QLatin1Char('x'))}
        << "DeleteEnrolledFingers " + invalidArgs;
    // Unclaimed: the length alone refuses it, before the claim is looked at.
    QTest::newRow("VerifyStart, longer than any finger")
        << QStringList {"call:VerifyStart:right-little-fingers"} << "VerifyStart " + invalidFinger;
    QTest::newRow("EnrollStart, longer than any finger")
        << QStringList {"call:EnrollStart:" + a257} << "EnrollStart " + invalidFinger;
    QTest::newRow("DeleteEnrolledFinger, longer than any finger")
        << QStringList {"call:DeleteEnrolledFinger:left-middle-finger-x"}
        << "DeleteEnrolledFinger " + invalidFinger;
    // Controls: the longest names that fit go on to the usual checks.
    QTest::newRow("VerifyStart, longest finger")
        << QStringList {"call:VerifyStart:right-little-finger"}
        << "VerifyStart net.reactivated.Fprint.Error.ClaimDevice";
    QTest::newRow("Claim, 256 bytes") << QStringList {"call:Claim:" + QString(256, 'a')}
                                      << "Claim net.reactivated.Fprint.Error.Internal";
}

void TestBridgeLimits::oversizedArgumentsRefusedAtOnce()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, answer);
    QVERIFY(startAll());
    const int checksBefore = m_polkit->checks().size();
    QCOMPARE(run(malloryUid, steps), QStringList {answer});
    // Refused before polkit was asked, or (the controls) let on to it.
    const bool refusedAtOnce = answer.contains(QLatin1String("InvalidArgs"))
        || answer.contains(QLatin1String("InvalidFingername"));
    const int asked = m_polkit->checks().size() - checksBefore;
    if (refusedAtOnce)
        QCOMPARE(asked, 0);
    QVERIFY(run(aliceUid, aliceList) == aliceListed);
}

void TestBridgeLimits::floodOfOversizedNames()
{
    QVERIFY(startAll());
    QCOMPARE(run(aliceUid, aliceList), aliceListed);
    const uint pid = bridgePid();
    const qint64 before = residentKiB(pid);
    const int checksBefore = m_polkit->checks().size();
    // Twenty connections, eight claims each, with 30 MB user names.
    const int connections = 20;
    const int calls = 8;
    Caller flood(m_fixture.bus().address(), malloryUid,
        {QStringLiteral("oversized:%1:%2:Claim:%3").arg(connections).arg(calls).arg(30 << 20)});
    QTRY_VERIFY_WITH_TIMEOUT(!flood.lines().isEmpty() || !flood.running(), 60000);
    // Alice while the flood goes on: what she sees is the bus's doing. It
    // refuses calls to a destination whose queue is full and is itself
    // busy with the flood; only its main configuration bounds a message.
    QElapsedTimer latency;
    latency.start();
    const QStringList during = run(aliceUid, aliceList);
    const qint64 duringMs = latency.elapsed();
    const bool floodRunning = flood.running();
    const QStringList lines = flood.finish(180000);
    const qint64 after = residentKiB(pid);
    qInfo("alice during the flood%s, after %lld ms: %s", floodRunning ? "" : " (ended meanwhile)",
        duringMs, qPrintable(during.join(QLatin1Char(' '))));
    qInfo("bridge VmRSS %lld KiB before, %lld KiB after, peak %lld KiB", before, after,
        residentKiB(pid, "VmHWM:"));
    // After it, alice is answered, and nothing of it stayed.
    QCOMPARE(run(aliceUid, aliceList), aliceListed);
    QCOMPARE(lines.value(lines.size() - 1), QStringLiteral("oversized done"));
    // Each claim was refused by the bridge (or, with its queue full, by the
    // bus), none waited for polkit.
    const int refusedByBridge
        = lines.count(QStringLiteral("reply org.freedesktop.DBus.Error.InvalidArgs"));
    QCOMPARE(refusedByBridge + lines.count(limitsExceeded), connections * calls);
    QVERIFY(refusedByBridge > 0);
    // Polkit was asked for alice's calls alone.
    const QList<PolkitMock::Check> checks = m_polkit->checks().mid(checksBefore);
    QVERIFY(!checks.isEmpty());
    for (const PolkitMock::Check &check : checks)
        QCOMPARE(check.uid, qint64(aliceUid));
    QVERIFY2(memoryKept(before, after),
        qPrintable(QStringLiteral("VmRSS grew from %1 KiB to %2 KiB").arg(before).arg(after)));
}

void TestBridgeLimits::polkitStartedByTheBus()
{
    // polkit not running, but the bus may start it, as on a freshly booted
    // machine.
    m_polkit->stop();
    QTemporaryDir services;
    QVERIFY(services.isValid());
    QVERIFY(m_polkit->writeActivationFile(services.path(), aliceUid, {verifyAction}));
    QVERIFY2(m_fixture.restartBus(services.path()), qPrintable(m_fixture.errorString()));
    QVERIFY(!m_fixture.bus().nameHasOwner(QStringLiteral("org.freedesktop.PolicyKit1")));
    QVERIFY(startAll());
    QCOMPARE(run(aliceUid, aliceList), aliceListed);
    QVERIFY(m_fixture.bus().nameHasOwner(QStringLiteral("org.freedesktop.PolicyKit1")));
    // And it decides: mallory is refused.
    QCOMPARE(run(malloryUid, aliceList),
        QStringList {"ListEnrolledFingers net.reactivated.Fprint.Error.PermissionDenied"});

    // The bus of the other cases starts nothing; the started mock ends
    // with its bus.
    m_bridge->stop();
    m_bridge.reset();
    m_fixture.stop();
    QVERIFY2(m_fixture.restartBus(), qPrintable(m_fixture.errorString()));
    m_polkit = std::make_unique<PolkitMock>(m_fixture.bus().address());
}

QTEST_GUILESS_MAIN(TestBridgeLimits)
#include "tst_bridgelimits.moc"
