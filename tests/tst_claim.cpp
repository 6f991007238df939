// Claiming and releasing the device, session start with its fallback and
// bounded restart, and the service properties, over the bus.
#include "clientsteps.h"
#include "expectedtexts.h"
#include "replyoutcome.h"
#include "servicefixture.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QTest>

namespace {

using Proxy = ServiceFixture::Proxy;

// Asks for the whole property map in one raw GetAll call, so the tests see what the service puts
// on the bus and not what a proxy makes of it.
QVariantMap allProperties(QDBusConnection connection)
{
    QDBusMessage message
        = QDBusMessage::createMethodCall(ServiceProcess::serviceName, ServiceProcess::objectPath,
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
    message.setArguments({ServiceProcess::interfaceName});
    const QDBusMessage reply = connection.call(message);
    // value(0) gives an empty variant when the reply has no arguments, so a failed call ends in a
    // failed comparison and not in an index out of range.
    return qdbus_cast<QVariantMap>(reply.arguments().value(0));
}

} // namespace

// The bus is started once for the whole run, while each test and each data row starts the service
// again and so begins with an unclaimed device. Expected library calls and log lines are exact
// lists: an extra, missing or reordered call fails the test.
class TestClaim : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void stateTable_data();
    void stateTable();
    void releaseEndsItsScans_data();
    void releaseEndsItsScans();
    void sessionStartLogsVersion();
    void sessionStartFallsBackToS3();
    void restartsLibraryAtMostFourTimes();
    void recoversOnSecondAttempt();
    void versionTextIsBounded_data();
    void versionTextIsBounded();
    void propertiesInEveryState();
    void propertiesCannotBeSet();
    void noPropertySignalOnTheBus();

private:
    ServiceFixture m_fixture;
};

// When this fails, Qt Test runs none of the test functions, so they need not check for the bus
// themselves.
void TestClaim::initTestCase()
{
    QVERIFY2(m_fixture.startBus(), qPrintable(m_fixture.errorString()));
}

// Qt Test calls this after every data row too, and also after a failed one. A failing QCOMPARE
// returns from its test at once, so stopping at the end of each test would be skipped just then.
void TestClaim::cleanup()
{
    m_fixture.stop();
}

void TestClaim::stateTable_data()
{
    QTest::addColumn<QStringList>("steps"); // id, then '+' to claim or '-' to release
    // One entry per step: empty for a call that succeeded, the error's text for a refused one.
    QTest::addColumn<QStringList>("outcomes");
    // The state after the last step: 1 while the device is free, 2 while it is claimed.
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("library");

    const QString refused = expected::claimHeldElsewhere;
    const QStringList start {QStringLiteral("FpStartSession"), QStringLiteral("FpGetVersion")};
    const QStringList stop {QStringLiteral("FpStopSession")};

    QTest::newRow("unclaimed, claim") << QStringList {"alice+"} << QStringList {""} << 2 << start;
    // A repeated claim by the holder starts the session a second time, giving FpStartSession,
    // FpGetVersion, FpStartSession, FpGetVersion with no FpStopSession between them.
    QTest::newRow("holder claims again, no stop in between")
        << QStringList {"alice+", "alice+"} << QStringList {"", ""} << 2 << start + start;
    QTest::newRow("another id claims")
        << QStringList {"alice+", "bob+"} << QStringList {"", refused} << 2 << start;
    QTest::newRow("ids are case-sensitive")
        << QStringList {"alice+", "Alice+"} << QStringList {"", refused} << 2 << start;
    QTest::newRow("holder releases")
        << QStringList {"alice+", "alice-"} << QStringList {"", ""} << 1 << start + stop;
    QTest::newRow("another id releases")
        << QStringList {"alice+", "bob-"} << QStringList {"", refused} << 2 << start;
    // Releasing a free device gets the same error as releasing someone else's claim, and the
    // library is not called at all.
    QTest::newRow("release while unclaimed")
        << QStringList {"alice-"} << QStringList {refused} << 1 << QStringList();
    QTest::newRow("released device can be claimed by another") << QStringList {"alice+", "alice-",
        "bob+"} << QStringList {"", "", ""} << 2 << start + stop + start;
    // The empty id is a holder like any other: after "+" alice is refused, and "-" releases. The
    // service therefore cannot take an empty claimed id as the sign of a free device.
    QTest::newRow("empty id claims and releases")
        << QStringList {"+", "alice+", "-"} << QStringList {"", refused, ""} << 1 << start + stop;
}

void TestClaim::stateTable()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, outcomes);
    QFETCH(int, state);
    QFETCH(QStringList, library);

    QVERIFY_SERVICE_STARTS(m_fixture);
    Proxy &proxy = m_fixture.proxy();
    QStringList actual;
    // The last character selects the action and the rest is the id: "alice+" becomes
    // Claim("alice", true), "bob-" becomes Claim("bob", false), and "+" alone claims with an empty
    // id.
    for (const QString &step : steps)
        actual << replyOutcome(proxy.Claim(step.chopped(1), step.endsWith(QLatin1Char('+'))));
    QCOMPARE(actual, outcomes);
    QCOMPARE(proxy.state(), state);
    // The first record is the FpInit of service start-up, which no row lists, so counting begins
    // after it.
    QCOMPARE(m_fixture.simulator().callNamesAfter(1), library);
}

// Each row prepares scans, then releases once. FpScanCancel is expected only when a scan started
// under the claim is still running, and it has to come before FpStopSession.
void TestClaim::releaseEndsItsScans_data()
{
    QTest::addColumn<QStringList>("before"); // client steps (clientsteps.h)
    QTest::addColumn<QString>("releasing");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("library"); // what the release calls
    QTest::addColumn<QString>("pending"); // the library's requests afterwards

    const QStringList cancelAndStop {"FpScanCancel", "FpStopSession"};
    const QStringList stop {"FpStopSession"};
    const QString none = "ok enroll=0 identify=0";

    QTest::newRow("enrollment running") << QStringList {"alice+", "enroll alice thumb"} << "alice"
                                        << "" << cancelAndStop << none;
    // Enrolling on a free device claims it for the enrolling id, so alice can release here without
    // having claimed.
    QTest::newRow("enrollment on an implicit claim")
        << QStringList {"enroll alice thumb"} << "alice"
        << "" << cancelAndStop << none;
    QTest::newRow("identification started under the claim")
        << QStringList {"alice+", "verify"} << "alice"
        << "" << cancelAndStop << none;
    // One FpScanCancel ends both scans: the library list holds it once, and afterwards neither
    // request is pending.
    QTest::newRow("enrollment and identification")
        << QStringList {"alice+", "verify", "enroll alice thumb"} << "alice"
        << "" << cancelAndStop << none;
    QTest::newRow("no scan") << QStringList {"alice+"} << "alice"
                             << "" << stop << none;
    // The scan is already over when the release comes, so there is nothing to cancel and only the
    // session is stopped.
    QTest::newRow("enrollment ended by its last report")
        << QStringList {"alice+", "enroll alice thumb", "report enroll 2 0"} << "alice"
        << "" << stop << none;
    QTest::newRow("identification ended by its result")
        << QStringList {"alice+", "verify", "report identify 1 0"} << "alice"
        << "" << stop << none;
    QTest::newRow("enrollment stopped before")
        << QStringList {"alice+", "enroll alice thumb", "stop enroll"} << "alice"
        << "" << stop << none;
    // An identification made while the device was free runs under no claim.
    QTest::newRow("identification started before the claim")
        << QStringList {"verify", "alice+"} << "alice"
        << "" << stop << "ok enroll=0 identify=1";
    // A refused release must not touch the holder's scan: no library call, and the enrollment is
    // still pending.
    QTest::newRow("release by another id is refused")
        << QStringList {"alice+", "enroll alice thumb"} << "bob" << expected::claimHeldElsewhere
        << QStringList() << "ok enroll=1 identify=0";
}

void TestClaim::releaseEndsItsScans()
{
    QFETCH(QStringList, before);
    QFETCH(QString, releasing);
    QFETCH(QString, reply);
    QFETCH(QStringList, library);
    QFETCH(QString, pending);

    QVERIFY_SERVICE_STARTS(m_fixture);
    // A failed check inside the helper returns only from the helper, so the test has to ask for
    // the failure itself before going on.
    runClientSteps(m_fixture, before);
    if (QTest::currentTestFailed())
        return;
    Proxy &proxy = m_fixture.proxy();
    SimulatorControl &simulator = m_fixture.simulator();
    // Taken after the preparing steps, so that only the calls made by the release are compared.
    const int records = simulator.recordCount();
    QCOMPARE(replyOutcome(proxy.Claim(releasing, false)), reply);
    QCOMPARE(simulator.callNamesAfter(records), library);
    QCOMPARE(simulator.command(QStringLiteral("pending")), pending);
}

void TestClaim::sessionStartLogsVersion()
{
    ServiceProcess &service = m_fixture.service();
    ServiceProcess::Options options;
    // The simulator's script turns \s into a space, and the log escapes the quotes: 1.2.3\s"beta"
    // is logged as "1.2.3 \"beta\"".
    options.simulatorScript = QStringList {QStringLiteral("version 1.2.3\\s\"beta\"")};
    QVERIFY_SERVICE_STARTS(m_fixture, options);
    Proxy &proxy = m_fixture.proxy();
    QCOMPARE(replyOutcome(proxy.Claim(QStringLiteral("alice"), true)), QString());
    QCOMPARE(replyOutcome(proxy.Claim(QStringLiteral("alice"), false)), QString());
    // The version takes two lines, first the result of the call and then the text. The spacing is
    // part of the comparison; the line for FpStopSession has one space where the others have two.
    QCOMPARE(service.logLines(),
        (QStringList {
            QStringLiteral("[FpInit]  0"),
            QStringLiteral("[FpStartSession]  0"),
            QStringLiteral("[FpVersion]  0"),
            QStringLiteral("[FpVersion]  \"1.2.3 \\\"beta\\\"\""),
            QStringLiteral("[FpStopSession] 0"),
        }));
}

void TestClaim::sessionStartFallsBackToS3()
{
    ServiceProcess &service = m_fixture.service();
    ServiceProcess::Options options;
    // FpStartSession fails and FpS3StartSession is left to succeed, so the fallback alone saves
    // the start and no restart follows. The failing FpGetVersion does not fail the claim either.
    options.simulatorScript = QStringList {QStringLiteral("return FpStartSession -2"),
        QStringLiteral("return FpGetVersion 3"), QStringLiteral("version v9")};
    QVERIFY_SERVICE_STARTS(m_fixture, options);
    Proxy &proxy = m_fixture.proxy();
    QCOMPARE(replyOutcome(proxy.Claim(QStringLiteral("alice"), true)), QString());
    QCOMPARE(m_fixture.simulator().callNamesAfter(1),
        (QStringList {QStringLiteral("FpStartSession"), QStringLiteral("FpS3StartSession"),
            QStringLiteral("FpGetVersion")}));
    // The fallback call leaves no log line of its own; only the failed first start and the version
    // are logged.
    QCOMPARE(service.logLines().mid(1),
        (QStringList {QStringLiteral("[FpStartSession]  -2"), QStringLiteral("[FpVersion]  3"),
            // The library wrote no text: the buffer was handed over empty.
            QStringLiteral("[FpVersion]  \"\"")}));
}

void TestClaim::restartsLibraryAtMostFourTimes()
{
    ServiceProcess &service = m_fixture.service();
    ServiceProcess::Options options;
    options.simulatorScript = QStringList {QStringLiteral("return FpStartSession 1"),
        QStringLiteral("return FpS3StartSession 2"), QStringLiteral("return FpStopSession 7"),
        // Start-up's own initialisation succeeds, every restart's fails.
        QStringLiteral("return FpInit 0 -3")};
    QVERIFY_SERVICE_STARTS(m_fixture, options);
    Proxy &proxy = m_fixture.proxy();
    QCOMPARE(replyOutcome(proxy.Claim(QStringLiteral("alice"), true)), QString());

    QStringList calls;
    QStringList log {QStringLiteral("[FpInit]  0")};
    // Each failed attempt adds five calls and four log lines. Four attempts make 20 calls after
    // start-up and, with the start-up line, 17 log lines. FpGetVersion is missing because no
    // session ever started.
    for (int attempt = 0; attempt < 4; ++attempt) {
        calls << QStringLiteral("FpStartSession") << QStringLiteral("FpS3StartSession")
              << QStringLiteral("FpStopSession") << QStringLiteral("FpExit")
              << QStringLiteral("FpInit");
        // The number in the restart line is the result of FpStopSession, 7 here, and not that of
        // either failed start.
        log << QStringLiteral("[FpStartSession]  1")
            << QStringLiteral("start session failed, restarting...  7")
            << QStringLiteral("[FpExit]") << QStringLiteral("[FpInit]  -3");
    }
    SimulatorControl &simulator = m_fixture.simulator();
    QCOMPARE(simulator.callNamesAfter(1), calls);
    QCOMPARE(service.logLines(), log);
    // Every restart initialises with the same configuration as start-up.
    const QList<SimulatorControl::Call> records = simulator.calls();
    for (const SimulatorControl::Call &call : records) {
        // The first record is the start-up FpInit, so the four later ones are compared with it.
        if (call.name == QLatin1String("FpInit"))
            QCOMPARE(call.args, records.first().args);
    }

    // The claim is held although no session started.
    QCOMPARE(proxy.state(), 2);
    QCOMPARE(replyOutcome(proxy.Claim(QStringLiteral("bob"), true)), expected::claimHeldElsewhere);
}

void TestClaim::recoversOnSecondAttempt()
{
    ServiceProcess::Options options;
    // Results are used up in order: FpStartSession fails once and then succeeds. The second
    // attempt therefore needs no fallback and goes straight on to FpGetVersion.
    options.simulatorScript = QStringList {
        QStringLiteral("return FpStartSession 1 0"), QStringLiteral("return FpS3StartSession 1")};
    QVERIFY_SERVICE_STARTS(m_fixture, options);
    Proxy &proxy = m_fixture.proxy();
    QCOMPARE(replyOutcome(proxy.Claim(QStringLiteral("alice"), true)), QString());
    QCOMPARE(m_fixture.simulator().callNamesAfter(1),
        (QStringList {QStringLiteral("FpStartSession"), QStringLiteral("FpS3StartSession"),
            QStringLiteral("FpStopSession"), QStringLiteral("FpExit"), QStringLiteral("FpInit"),
            QStringLiteral("FpStartSession"), QStringLiteral("FpGetVersion")}));
}

void TestClaim::versionTextIsBounded_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("logged");
    const QString long80 = QStringLiteral("0123456789").repeated(8);
    // Of the 80 characters 72 are logged, seven full runs of the digits and then "01". Without a
    // NUL, only the length of the buffer ends the text.
    QTest::newRow("longer than the buffer, no NUL") << long80 << long80.left(72);
    QTest::newRow("stops at the first NUL")
        << QStringLiteral("abc\\x00def") << QStringLiteral("abc");
    // The two bytes c3 a9 have to come out as the single character é.
    QTest::newRow("UTF-8") << QStringLiteral("v\\xc3\\xa9") << QStringLiteral("v\u00e9");
}

void TestClaim::versionTextIsBounded()
{
    QFETCH(QString, version);
    QFETCH(QString, logged);
    ServiceProcess &service = m_fixture.service();
    ServiceProcess::Options options;
    options.simulatorScript = QStringList {QStringLiteral("version ") + version};
    QVERIFY_SERVICE_STARTS(m_fixture, options);
    Proxy &proxy = m_fixture.proxy();
    QCOMPARE(replyOutcome(proxy.Claim(QStringLiteral("alice"), true)), QString());
    // Reading the version is the last thing a successful claim logs, so its text is the last line.
    QCOMPARE(
        service.logLines().last(), QStringLiteral("[FpVersion]  \"") + logged + QLatin1Char('"'));
}

void TestClaim::propertiesInEveryState()
{
    QVERIFY_SERVICE_STARTS(m_fixture);
    QDBusConnection connection = m_fixture.bus().connection();
    Proxy &proxy = m_fixture.proxy();
    // Whole maps are compared, so a property added to or dropped from the interface fails here as
    // well.
    auto properties = [](int state, const QString &claimedId) {
        return QVariantMap {{QStringLiteral("Capability"), 0},
            {QStringLiteral("Name"), QStringLiteral("Goodix")}, {QStringLiteral("State"), state},
            {QStringLiteral("Type"), 2}, {QStringLiteral("ClaimedId"), claimedId},
            {QStringLiteral("AccountNaming"), 0}};
    };

    QCOMPARE(allProperties(connection), properties(1, QString()));
    QCOMPARE(replyOutcome(proxy.Claim(QStringLiteral("alice"), true)), QString());
    QCOMPARE(allProperties(connection), properties(2, QStringLiteral("alice")));
    // A refused claim must leave both the state and the holder's id as they were.
    QCOMPARE(replyOutcome(proxy.Claim(QStringLiteral("bob"), true)), expected::claimHeldElsewhere);
    QCOMPARE(allProperties(connection), properties(2, QStringLiteral("alice")));
    QCOMPARE(replyOutcome(proxy.Claim(QStringLiteral("alice"), false)), QString());
    QCOMPARE(allProperties(connection), properties(1, QString()));
    // Enrolling on a free device claims it implicitly.
    QCOMPARE(replyOutcome(proxy.Enroll(QStringLiteral("bob"), QString())), QString());
    QCOMPARE(allProperties(connection), properties(2, QStringLiteral("bob")));
    QCOMPARE(proxy.state(), 2);
    QCOMPARE(proxy.name(), QStringLiteral("Goodix"));
    QCOMPARE(proxy.type(), 2);
    QCOMPARE(proxy.capability(), 0);
}

void TestClaim::propertiesCannotBeSet()
{
    QVERIFY_SERVICE_STARTS(m_fixture);
    QDBusConnection connection = m_fixture.bus().connection();
    // Paired with the names by index. Each value has the type of its property and differs from the
    // current one, so a Set that got through would change something.
    const QVariantList values {QStringLiteral("Other"), 2, 5, 9, QStringLiteral("mallory"), 1};
    const QStringList names {QStringLiteral("Name"), QStringLiteral("State"),
        QStringLiteral("Type"), QStringLiteral("Capability"), QStringLiteral("ClaimedId"),
        QStringLiteral("AccountNaming")};
    for (int i = 0; i < names.size(); ++i) {
        QDBusMessage message = QDBusMessage::createMethodCall(ServiceProcess::serviceName,
            ServiceProcess::objectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Set"));
        // Set takes a D-Bus variant as its third argument. Without the QDBusVariant wrapper the
        // call would have another signature and could be refused for that alone.
        message.setArguments({ServiceProcess::interfaceName, names.at(i),
            QVariant::fromValue(QDBusVariant(values.at(i)))});
        const QDBusMessage reply = connection.call(message);
        QVERIFY2(reply.type() == QDBusMessage::ErrorMessage, qPrintable(names.at(i)));
    }
    QCOMPARE(allProperties(connection).value(QStringLiteral("State")), QVariant(1));
    QCOMPARE(allProperties(connection).value(QStringLiteral("Name")),
        QVariant(QStringLiteral("Goodix")));
    // The attempts must not reach the library either: start-up's FpInit stays the only call.
    QCOMPARE(m_fixture.simulator().callNames(), QStringList {"FpInit"});
}

void TestClaim::noPropertySignalOnTheBus()
{
    QVERIFY_SERVICE_STARTS(m_fixture);
    SimulatorControl &simulator = m_fixture.simulator();
    Proxy &proxy = m_fixture.proxy();
    // The enrollment gives the simulator a request to report on later, and it also claims the
    // device for alice.
    QCOMPARE(
        replyOutcome(proxy.Enroll(QStringLiteral("alice"), QStringLiteral("thumb"))), QString());

    QProcess monitor;
    monitor.start(QStringLiteral("dbus-monitor"),
        {QStringLiteral("--address"), m_fixture.bus().address(),
            QStringLiteral("type='signal',path='/finger'")});
    QVERIFY(monitor.waitForStarted());
    QString seen;
    // Waits up to 50 ms for output and counts over all text so far, so a member name split between
    // two reads is still found.
    auto statusSignals = [&] {
        monitor.waitForReadyRead(50);
        seen += QString::fromUtf8(monitor.readAll());
        return seen.count(QStringLiteral("member=EnrollStatus"));
    };
    // Status signals bracket the claim changes: the first one seen shows that
    // the monitor is in place, the last that it saw everything in between.
    QVERIFY(QTest::qWaitFor(
        [&] { return simulator.ok(QStringLiteral("late enroll 2 0")) && statusSignals() > 0; },
        10000));
    const int before = statusSignals();
    // Alice already holds the device through her enrollment, so this covers repeated claims, a
    // release, and a claim and release by another id. Naming std::pair in the first element gives
    // the braced list its type.
    for (const auto &[id, claimed] : {std::pair {"alice", true}, {"alice", true}, {"alice", false},
             {"bob", true}, {"bob", false}})
        QCOMPARE(replyOutcome(proxy.Claim(QString::fromLatin1(id), claimed)), QString());
    QVERIFY_SIMULATOR(simulator, QStringLiteral("late enroll 2 0"));
    QVERIFY(QTest::qWaitFor([&] { return statusSignals() > before; }, 5000));
    monitor.terminate();
    monitor.waitForFinished();

    QStringList members;
    // From a line with "path=/finger; interface=...; member=EnrollStatus" the text after "member="
    // up to the next space is kept, here "EnrollStatus".
    for (const QString &line : seen.split(QLatin1Char('\n'))) {
        // The monitor also sees the bus telling it about its own name.
        if (line.startsWith(QLatin1String("signal "))
            && line.contains(QLatin1String("path=/finger;")))
            members << line.section(QStringLiteral("member="), 1).section(QLatin1Char(' '), 0, 0);
    }
    // With no members at all the next comparison would be 0 against 0 and pass without having seen
    // anything.
    QVERIFY(!members.isEmpty());
    // Any other signal from the object, such as PropertiesChanged, would make the list longer than
    // its count of EnrollStatus.
    QCOMPARE(members.count(QStringLiteral("EnrollStatus")), members.size());
}

// The D-Bus calls and qWaitFor need an application object with an event loop, but no display.
QTEST_GUILESS_MAIN(TestClaim)
#include "tst_claim.moc"
