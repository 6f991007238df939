// Sign-in with a finger: the real pam_goodix.so in a PAM stack (pam_wrapper),
// against the real daemon on the private bus with the simulated sensor, both
// seeing the same /var/lib/goodix. Every way in and every way it must refuse;
// after each case the device is free (or held as before) and no
// identification is left running.
#include "expectedtexts.h"
#include "filetree.h"
#include "pamauthentication.h"
#include "servicefixture.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QFile>
#include <QTest>
#include <QThread>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString user = QStringLiteral("alice");
const QString identify = QStringLiteral("FpAsyncIdentifyFingerWithoutAccountinfo");
const QString cancel = QStringLiteral("FpScanCancel");
const QString startSession = QStringLiteral("FpStartSession");

// What the person signing in is told.
const QString placeFinger = QStringLiteral("info: Place your finger on the fingerprint reader");
const QString tryAgain = QStringLiteral("error: Fingerprint not recognised, try again");
const QString notRecognised = QStringLiteral("error: Fingerprint not recognised");
const QString timedOut = QStringLiteral("error: No finger was read in time");
const QString readerGone = QStringLiteral("error: The fingerprint reader is not available");

const QString idle = QStringLiteral("ok enroll=0 identify=0");

// A template file of the simulated library: "ID/FINGER" enrolled with the
// finger whose identity is "ID-FINGER".
QString enrolled(const QString &id, const QString &finger)
{
    return QStringLiteral("%1/%2=goodix-sim-template 1\nfinger=%1-%2\nid=%1\n").arg(id, finger);
}

int count(const QStringList &list, const QString &item)
{
    return int(list.count(item));
}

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
    void cleanup();

    void outcomes_data();
    void outcomes();
    void unavailableBeforeTheSensor_data();
    void unavailableBeforeTheSensor();
    void deviceClaimedByAnotherId();
    void claimHeldByTheUserStaysHeld();
    void serviceNotRunning_data();
    void serviceNotRunning();
    void serviceKilledWhileWaiting();
    void forgedStatusNeverSignsIn();

private:
    bool startService(const QStringList &tree);
    // Waits until the daemon has asked the library for an identification.
    bool waitForIdentification();
    // The library calls since record `skip`, once the daemon has served
    // everything sent before (a property read answered after them).
    QStringList callsSince(int skip);
    int state();
    void checkRun(PamAuthentication &pam);

    ServiceFixture m_fixture;
};

void TestPam::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("needs root: the module and the daemon share a mount namespace set up as root");
    QVERIFY2(m_fixture.startBus(), qPrintable(m_fixture.errorString()));
}

void TestPam::cleanup()
{
    m_fixture.stop();
}

bool TestPam::startService(const QStringList &tree)
{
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
    const QDeadlineTimer deadline(10000);
    do {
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
    state();
    return m_fixture.simulator().callNamesAfter(skip);
}

int TestPam::state()
{
    return m_fixture.proxy().state();
}

void TestPam::checkRun(PamAuthentication &pam)
{
    QVERIFY2(pam.finish(), qPrintable(pam.errorString()));
    QVERIFY2(pam.sanitizerReport().isEmpty(), qPrintable(pam.sanitizerReport()));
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
                           << "PAM_SUCCESS" << QStringList {placeFinger} << 1 << QStringList();
    QTest::newRow("poor capture, then a match")
        << alone << QStringList() << false
        << QStringList {QStringLiteral("touch alice-thumb poor"), match} << "PAM_SUCCESS"
        << QStringList {placeFinger} << 2 << QStringList();
    QTest::newRow("no match three times (default max-tries)")
        << alone << QStringList() << false << QStringList {stranger, stranger, stranger}
        << "PAM_AUTH_ERR"
        << QStringList {placeFinger, tryAgain, placeFinger, tryAgain, placeFinger, notRecognised}
        << 3 << QStringList {QStringLiteral("fingerprint not recognised for \"alice\", 3 tries")};
    QTest::newRow("no match with max-tries=2")
        << alone << QStringList {QStringLiteral("max-tries=2")} << false
        << QStringList {stranger, stranger} << "PAM_AUTH_ERR"
        << QStringList {placeFinger, tryAgain, placeFinger, notRecognised} << 2 << QStringList();
    QTest::newRow("no match with max-tries=1")
        << alone << QStringList {QStringLiteral("max-tries=1")} << false << QStringList {stranger}
        << "PAM_AUTH_ERR" << QStringList {placeFinger, notRecognised} << 1 << QStringList();
    QTest::newRow("no match, then a match")
        << alone << QStringList() << false << QStringList {stranger, match} << "PAM_SUCCESS"
        << QStringList {placeFinger, tryAgain, placeFinger} << 2 << QStringList();
    QTest::newRow("PAM_SILENT: no message")
        << alone << QStringList() << true << QStringList {stranger, match} << "PAM_SUCCESS"
        << QStringList() << 2 << QStringList();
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
               QStringLiteral("\"alice\" has 1 enrolled fingers"),
               QStringLiteral("no other id of 1 has enrolled fingers"),
               QStringLiteral("device claimed"), QStringLiteral("identification 1 of 3 started"),
               QStringLiteral("VerifyStatus code 0"),
               QStringLiteral("fingerprint matched for \"alice\""),
               QStringLiteral("device released")};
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
    PamAuthentication pam(
        m_fixture.service().root(), m_fixture.service().runDir(), m_fixture.bus().address());
    PamAuthentication::Options pamOptions;
    pamOptions.moduleArguments = options;
    pamOptions.silent = silent;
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

void TestPam::unavailableBeforeTheSensor_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<bool>("withoutReadOverride");
    QTest::addColumn<QString>("syslog");

    const QString alone = enrolled(user, QStringLiteral("thumb"));
    const QString why = QStringLiteral("fingerprint sign-in not offered to \"alice\": ");
    const QString noFingers = QStringLiteral("\"alice\" has no enrolled fingers");
    QTest::newRow("nothing enrolled") << QStringList() << false << noFingers;
    QTest::newRow("an empty id directory")
        << QStringList {QStringLiteral("alice/")} << false << noFingers;
    QTest::newRow("only another id enrolled")
        << QStringList {enrolled(QStringLiteral("bob"), QStringLiteral("ring"))} << false
        << noFingers;
    QTest::newRow("another id enrolled")
        << QStringList {alone, enrolled(QStringLiteral("bob"), QStringLiteral("ring"))} << false
        << why
            + QStringLiteral("the id \"bob\" has enrolled fingers too, and the reader does not "
                             "tell whose finger matched");
    QTest::newRow("another id with a hidden name")
        << QStringList {alone, enrolled(QStringLiteral(".bob"), QStringLiteral("ring"))} << false
        << why
            + QStringLiteral("the id \".bob\" has enrolled fingers too, and the reader does not "
                             "tell whose finger matched");
    QTest::newRow("another id with a finger the service does not list") << QStringList {alone,
        QStringLiteral("bob/.ring=goodix-sim-template 1\nfinger=bob-ring\nid=bob\n")}
                                                                        << false
                                                                        << why
            + QStringLiteral("the id \"bob\" has files the service does not list, which the "
                             "reader may hold as templates");
    QTest::newRow("another id with a subfolder")
        << QStringList {alone, QStringLiteral("bob/old/")} << false
        << why
            + QStringLiteral("the id \"bob\" has files the service does not list, which the "
                             "reader may hold as templates");
    QTest::newRow("an id that differs only in case")
        << QStringList {alone, enrolled(QStringLiteral("Alice"), QStringLiteral("ring"))} << false
        << why
            + QStringLiteral("the id \"Alice\" has enrolled fingers too, and the reader does not "
                             "tell whose finger matched");
    QTest::newRow("root the module cannot read") << QStringList {alone} << true
                                                 << why
            + QStringLiteral("cannot read /var/lib/goodix: Permission denied, so other ids' "
                             "fingers cannot be ruled out");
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
    PamAuthentication pam(
        m_fixture.service().root(), m_fixture.service().runDir(), m_fixture.bus().address());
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

void TestPam::deviceClaimedByAnotherId()
{
    QVERIFY(startService({enrolled(user, QStringLiteral("thumb"))}));
    ServiceFixture::Proxy &proxy = m_fixture.proxy();
    QDBusPendingReply<> claim = proxy.Claim(QStringLiteral("bob"), true);
    claim.waitForFinished();
    QVERIFY2(!claim.isError(), qPrintable(claim.error().message()));
    const int before = m_fixture.simulator().recordCount();

    PamAuthentication pam(
        m_fixture.service().root(), m_fixture.service().runDir(), m_fixture.bus().address());
    QVERIFY2(pam.start(user), qPrintable(pam.errorString()));
    checkRun(pam);
    QCOMPARE(pam.result(), QStringLiteral("PAM_AUTHINFO_UNAVAIL"));
    QCOMPARE(pam.messages(), QStringList());
    QVERIFY2(pam.syslogLines().contains(
                 QStringLiteral("fingerprint sign-in unavailable: Claim failed: "
                                "org.freedesktop.DBus.Error.AccessDenied: device is claimed.")),
        qPrintable(joined(pam.syslogLines())));
    QCOMPARE(callsSince(before), QStringList());

    // Bob still holds the device: only he can give it back.
    QCOMPARE(state(), 2);
    QDBusPendingReply<> release = proxy.Claim(QStringLiteral("bob"), false);
    release.waitForFinished();
    QVERIFY2(!release.isError(), qPrintable(release.error().message()));
    QCOMPARE(state(), 1);
    QCOMPARE(m_fixture.simulator().command(QStringLiteral("pending")), idle);
}

void TestPam::claimHeldByTheUserStaysHeld()
{
    QVERIFY(startService({enrolled(user, QStringLiteral("thumb"))}));
    ServiceFixture::Proxy &proxy = m_fixture.proxy();
    QDBusPendingReply<> claim = proxy.Claim(user, true);
    claim.waitForFinished();
    QVERIFY2(!claim.isError(), qPrintable(claim.error().message()));
    const int before = m_fixture.simulator().recordCount();

    PamAuthentication pam(
        m_fixture.service().root(), m_fixture.service().runDir(), m_fixture.bus().address());
    QVERIFY2(pam.start(user), qPrintable(pam.errorString()));
    QVERIFY(waitForIdentification());
    QCOMPARE(m_fixture.simulator().command(QStringLiteral("touch alice-thumb")),
        QStringLiteral("ok identify"));
    checkRun(pam);
    QCOMPARE(pam.result(), QStringLiteral("PAM_SUCCESS"));
    QCOMPARE(pam.messages(), QStringList {placeFinger});

    const QStringList calls = callsSince(before);
    QVERIFY2(!calls.contains(QStringLiteral("FpStopSession")), qPrintable(joined(calls)));
    QCOMPARE(state(), 2);
    QDBusPendingReply<> release = proxy.Claim(user, false);
    release.waitForFinished();
    QVERIFY2(!release.isError(), qPrintable(release.error().message()));
    QCOMPARE(state(), 1);
    QCOMPARE(m_fixture.simulator().command(QStringLiteral("pending")), idle);
}

void TestPam::serviceNotRunning_data()
{
    QTest::addColumn<bool>("withBus");
    QTest::addColumn<QString>("syslog");

    QTest::newRow("no service on the bus")
        << true
        << QStringLiteral("fingerprint sign-in unavailable: the service is not running and "
                          "cannot be started: org.freedesktop.DBus.Error.ServiceUnknown: The "
                          "name org.tarnel.Authenticate.Fingerprint.Goodix was not provided by "
                          "any .service files");
    QTest::newRow("no bus")
        << false
        << QStringLiteral("fingerprint sign-in unavailable: cannot connect to the system bus: No "
                          "such file or directory");
}

void TestPam::serviceNotRunning()
{
    QFETCH(bool, withBus);
    QFETCH(QString, syslog);

    QVERIFY(FileTree::make(m_fixture.service().root(), {enrolled(user, QStringLiteral("thumb"))}));
    const QString address = withBus ? m_fixture.bus().address()
                                    : QStringLiteral("unix:path=")
            + m_fixture.service().simulatorDir() + QStringLiteral("/no-bus");
    PamAuthentication pam(m_fixture.service().root(), address);
    QVERIFY2(pam.start(user), qPrintable(pam.errorString()));
    checkRun(pam);
    QCOMPARE(pam.result(), QStringLiteral("PAM_AUTHINFO_UNAVAIL"));
    QCOMPARE(pam.messages(), QStringList());
    QVERIFY2(pam.syslogLines().contains(syslog), qPrintable(joined(pam.syslogLines())));
    // The stack must go on to the password at once, not after a time-out
    // (the module's 30 s, or the bus's 25 s for an activation). How fast it
    // is goes to the log; a loaded machine must not fail the test.
    qInfo("unavailable after %lld ms", static_cast<long long>(pam.elapsedMs()));
    QVERIFY2(pam.elapsedMs() < 10000,
        qPrintable(QStringLiteral("took %1 ms, expected well under any time-out")
                       .arg(pam.elapsedMs())));
}

void TestPam::serviceKilledWhileWaiting()
{
    QVERIFY(startService({enrolled(user, QStringLiteral("thumb"))}));
    PamAuthentication pam(
        m_fixture.service().root(), m_fixture.service().runDir(), m_fixture.bus().address());
    QVERIFY2(pam.start(user), qPrintable(pam.errorString()));
    QVERIFY2(pam.waitForLine(placeFinger), qPrintable(joined(pam.messages())));
    QVERIFY(::kill(pid_t(m_fixture.service().pid()), SIGKILL) == 0);
    m_fixture.stop();
    checkRun(pam);

    QCOMPARE(pam.result(), QStringLiteral("PAM_AUTHINFO_UNAVAIL"));
    QCOMPARE(pam.messages(), (QStringList {placeFinger, readerGone}));
    QVERIFY2(pam.syslogLines().contains(
                 QStringLiteral("fingerprint sign-in unavailable: the service left the bus")),
        qPrintable(joined(pam.syslogLines())));
    // Gone when the service went, not after the 30 s time-out.
    QVERIFY2(pam.elapsedMs() < 20000,
        qPrintable(QStringLiteral("took %1 ms, expected well under the 30 s time-out")
                       .arg(pam.elapsedMs())));
}

void TestPam::forgedStatusNeverSignsIn()
{
    QVERIFY(startService({enrolled(user, QStringLiteral("thumb"))}));
    PamAuthentication pam(
        m_fixture.service().root(), m_fixture.service().runDir(), m_fixture.bus().address());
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

QTEST_GUILESS_MAIN(TestPam)
#include "tst_pam.moc"
