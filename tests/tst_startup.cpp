// Start-up of the real daemon on a private bus: name, object, interface,
// library initialisation, delivery of library reports to the handler, and
// the end of the daemon with its bus.
#include "expectedtexts.h"
#include "replyoutcome.h"
#include "servicefixture.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Proxy = ServiceFixture::Proxy;

// Compared as one unbroken substring of the daemon's introspection reply, so the indentation, the
// line breaks, the attribute order and the order of methods, signals and properties all count. A
// change to any signature in the daemon needs the same change here.
const char interfaceText[] = R"(  <interface name="org.tarnel.Authenticate.Fingerprint.Goodix">
    <method name="Claim">
      <arg direction="in" type="s" name="id"/>
      <arg direction="in" type="b" name="claimed"/>
    </method>
    <method name="Enroll">
      <arg direction="in" type="s" name="id"/>
      <arg direction="in" type="s" name="finger"/>
    </method>
    <method name="StopEnroll"/>
    <method name="Verify">
      <arg direction="in" type="s" name="finger"/>
    </method>
    <method name="StopVerify"/>
    <method name="DeleteFinger">
      <arg direction="in" type="s" name="id"/>
      <arg direction="in" type="s" name="finger"/>
    </method>
    <method name="DeleteAllFingers">
      <arg direction="in" type="s" name="id"/>
    </method>
    <method name="ListFingers">
      <arg direction="in" type="s" name="id"/>
      <arg direction="out" type="as" name="fingers"/>
    </method>
    <method name="RenameFinger">
      <arg direction="in" type="s" name="id"/>
      <arg direction="in" type="s" name="finger"/>
      <arg direction="in" type="s" name="newName"/>
    </method>
    <signal name="EnrollStatus">
      <arg type="s" name="id"/>
      <arg type="i" name="code"/>
      <arg type="s" name="msg"/>
    </signal>
    <signal name="VerifyStatus">
      <arg type="s" name="id"/>
      <arg type="i" name="code"/>
      <arg type="s" name="msg"/>
    </signal>
    <property access="read" type="s" name="Name"/>
    <property access="read" type="i" name="State"/>
    <property access="read" type="i" name="Type"/>
    <property access="read" type="i" name="Capability"/>
    <property access="read" type="s" name="ClaimedId"/>
    <property access="read" type="i" name="AccountNaming"/>
  </interface>
)";

// Asks over plain D-Bus rather than through the proxy, so the text is what the daemon itself
// describes. A reply without arguments gives an invalid variant and so an empty string, which the
// caller's check then rejects.
QString introspect(QDBusConnection connection)
{
    const QDBusMessage reply = connection.call(
        QDBusMessage::createMethodCall(ServiceProcess::serviceName, ServiceProcess::objectPath,
            QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect")));
    return reply.arguments().value(0).toString();
}

// The goodix-fpd processes whose system bus is at this address, whatever
// guid each was given with it: the one the harness started and any the bus
// started. A process that has ended (a zombie) shows no environment.
QList<qint64> daemonsOn(const QString &address)
{
    // Keeps only the part before the first comma: "unix:path=/tmp/bus,guid=12ab" gives
    // "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/tmp/bus".
    const QByteArray setting
        = "DBUS_SYSTEM_BUS_ADDRESS=" + address.section(QLatin1Char(','), 0, 0).toUtf8();
    QList<qint64> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool number = false;
        // Names that are no number, such as "self", clear the flag and are skipped below. As
        // "self" leads to the calling process's own entry, this also keeps a process from being
        // met under two names.
        const qint64 pid = entry.toLongLong(&number);
        QFile comm(QStringLiteral("/proc/%1/comm").arg(entry));
        // The kernel ends the comm text with a newline, so the comparison needs it. The name has
        // ten characters and fits within the kernel's limit of fifteen, beyond which it would be
        // cut.
        if (!number || !comm.open(QIODevice::ReadOnly) || comm.readAll() != "goodix-fpd\n")
            continue;
        QFile environment(QStringLiteral("/proc/%1/environ").arg(entry));
        // A process may end between the listing and this open, or belong to another user; either
        // way it is passed over and not treated as an error.
        if (!environment.open(QIODevice::ReadOnly))
            continue;
        // The entries of environ are separated by NUL bytes, not by newlines.
        for (const QByteArray &variable : environment.readAll().split('\0')) {
            // Either the whole value matches or a comma follows it. A bare prefix test would also
            // take a bus at /tmp/bus10 for the one at /tmp/bus1.
            if (variable == setting || variable.startsWith(setting + ','))
                pids << pid;
        }
    }
    return pids;
}

} // namespace

// The private bus is started once and shared by all tests, while each test starts a daemon of its
// own and cleanup() stops it. A test that changes the bus, by holding a name on it or restarting
// it, has to put it back for the tests that follow.
class TestStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    // Qt Test runs this after each test function, also after one that failed half way, so no
    // daemon is carried into the next test.
    void cleanup();
    void takesNameAndExportsInterface();
    void initialisesLibraryWithTemplateRoot();
    void initFailureIsOnlyLogged();
    void nameTakenByAnotherProcess();
    void reportFromLibraryThreadReachesHandlerIntact();
    void reportsInQuickSuccessionKeepTheirOrder();
    void wrongArgumentTypesAreRefusedByTheBus();
    void endsWithItsBus();

private:
    ServiceFixture m_fixture;
};

void TestStartup::initTestCase()
{
    QVERIFY2(m_fixture.startBus(), qPrintable(m_fixture.errorString()));
}

void TestStartup::cleanup()
{
    m_fixture.stop();
}

void TestStartup::takesNameAndExportsInterface()
{
    ServiceProcess &service = m_fixture.service();
    ServiceProcess::Options options;
    // Arguments the daemon does not know must neither stop it nor leave a trace: the log
    // comparison at the end of this test allows the start-up line alone.
    options.arguments = QStringList {QStringLiteral("--unknown-option"), QStringLiteral("extra")};
    QVERIFY_SERVICE_STARTS(m_fixture, options);
    QVERIFY(m_fixture.bus().nameHasOwner(ServiceProcess::serviceName));

    const QString xml = introspect(m_fixture.bus().connection());
    QVERIFY2(xml.contains(QString::fromLatin1(interfaceText)), qPrintable(xml));
    // Nothing but the interface and the standard ones is exported.
    const QRegularExpression interfaceName(QStringLiteral("<interface name=\"([^\"]+)\""));
    QStringList names;
    for (auto it = interfaceName.globalMatch(xml); it.hasNext();)
        names << it.next().captured(1);
    // The order of interfaces in the reply is not what is tested, so both sides are compared
    // sorted; "org.freedesktop" comes before "org.tarnel".
    names.sort();
    QCOMPARE(names,
        (QStringList {QStringLiteral("org.freedesktop.DBus.Introspectable"),
            QStringLiteral("org.freedesktop.DBus.Peer"),
            QStringLiteral("org.freedesktop.DBus.Properties"), ServiceProcess::interfaceName}));
    // Compares the whole log, so any further line, such as a warning about the arguments, fails
    // the test.
    QCOMPARE(service.logLines(), QStringList {QStringLiteral("[FpInit]  0")});
}

void TestStartup::initialisesLibraryWithTemplateRoot()
{
    QVERIFY_SERVICE_STARTS(m_fixture);
    const QList<SimulatorControl::Call> calls = m_fixture.simulator().calls();
    QVERIFY(!calls.isEmpty());
    // Initialised exactly once, before anything else.
    QCOMPARE(calls.first().name, QStringLiteral("FpInit"));
    QCOMPARE(m_fixture.simulator().callNames().count(QStringLiteral("FpInit")), 1);
    QCOMPARE(calls.first().args.size(), 2);
    QByteArray expectedDir("/var/lib/goodix/");
    // The library is handed a fixed 256-byte buffer: the path takes 16 bytes and the other 240
    // must be NUL. The comparison covers the padding too, so leftover bytes behind the path would
    // show.
    expectedDir.append(QByteArray(256 - expectedDir.size(), '\0'));
    QCOMPARE(calls.first().args.at(0), expectedDir);
    QCOMPARE(calls.first().args.at(1), QByteArray("0"));
}

void TestStartup::initFailureIsOnlyLogged()
{
    ServiceProcess &service = m_fixture.service();
    ServiceProcess::Options options;
    // Makes the simulated library answer FpInit with -5; the same number must turn up in the log
    // line.
    options.simulatorScript = QStringList {QStringLiteral("return FpInit -5")};
    QVERIFY_SERVICE_STARTS(m_fixture, options);
    QCOMPARE(service.logLines(), QStringList {QStringLiteral("[FpInit]  -5")});
    Proxy &proxy = m_fixture.proxy();
    // Reading a property needs an answer from the daemon, which shows that it still serves the bus
    // after the failed initialisation.
    QCOMPARE(proxy.name(), QStringLiteral("Goodix"));
}

void TestStartup::nameTakenByAnotherProcess()
{
    // A second connection to the same bus owns the name before the daemon starts, so the daemon's
    // own request for it cannot succeed.
    QDBusConnection squatter = m_fixture.bus().connect(QStringLiteral("squatter"));
    QVERIFY(squatter.registerService(ServiceProcess::serviceName));

    ServiceProcess &service = m_fixture.service();
    ServiceProcess::Options options;
    // The squatter keeps the name for the whole test, so the daemon's start cannot be recognised
    // by it; the FpInit log line serves instead.
    options.waitForName = false;
    QVERIFY_SERVICE_STARTS(m_fixture, options);
    QVERIFY(service.waitForLogLine(QStringLiteral("[FpInit]  0")));
    // Give it time to fail, if it were going to.
    QTest::qWait(300);
    QVERIFY(service.isRunning());
    QCOMPARE(service.logLines(), QStringList {QStringLiteral("[FpInit]  0")});
    // The bus outlives this test, and the daemons of later tests need the name free.
    QVERIFY(squatter.unregisterService(ServiceProcess::serviceName));
}

void TestStartup::reportFromLibraryThreadReachesHandlerIntact()
{
    QVERIFY_SERVICE_STARTS(m_fixture);
    ServiceProcess &service = m_fixture.service();
    SimulatorControl &simulator = m_fixture.simulator();
    StatusRecorder &recorder = m_fixture.recorder();
    Proxy &proxy = m_fixture.proxy();

    QDBusPendingReply<> enroll = proxy.Enroll(QStringLiteral("alice"), QStringLiteral("thumb"));
    // The call must be answered before the report is sent, so that the report meets an enrollment
    // already under way.
    enroll.waitForFinished();
    QVERIFY(!enroll.isError());

    // A 256-byte account text without a terminating NUL, from the library's
    // own thread.
    QByteArray text;
    // The letters run from A to Z and start over; the last byte, i = 255, is 'V' as 255 % 26 = 21.
    // Having no spaces, the text stays one word in the simulator command below.
    for (int i = 0; i < 256; ++i)
        text.append(char('A' + i % 26));
    QVERIFY_SIMULATOR(simulator,
        QStringLiteral("report enroll 3 300 text=") + QString::fromLatin1(text)
            + QStringLiteral(" type=7"));
    QVERIFY(recorder.waitForCount(1));
    const StatusRecorder::Status status = recorder.statuses().first();
    QCOMPARE(status.signal, QStringLiteral("EnrollStatus"));
    // The id is the one passed to Enroll, not the account text carried by the report.
    QCOMPARE(status.id, QStringLiteral("alice"));
    QCOMPARE(status.code, 2);
    // The progress of 300 arrives in the message as 44, its low eight bits (300 - 256), while the
    // log checked below shows the full 300.
    QCOMPARE(status.msg, expected::enrollStatus(0, 44));

    const QString log = service.log();
    QVERIFY2(log.contains(QStringLiteral(" \"requestType\":  7 \n")), qPrintable(log));
    QVERIFY(log.contains(QStringLiteral(" \"enrollingProgress\":  300 \n")));
    // Exactly the 256 bytes: the dump's text ends right after them.
    QVERIFY(log.contains(QStringLiteral("\"matchedAccountinfo\":  \"") + QString::fromLatin1(text)
        + QStringLiteral("\" \n}")));

    // The handler asked for the next capture from the main thread, not from
    // inside the library's callback thread.
    const QList<SimulatorControl::Call> calls = simulator.calls();
    // The record holds the simulator's own reports beside the library calls, in order, so the
    // position of "@report" separates what came before the report from what it caused.
    const auto report = std::find_if(calls.begin(), calls.end(),
        [](const auto &call) { return call.name == QLatin1String("@report"); });
    QVERIFY(report != calls.end());
    QCOMPARE(report->args.last(), QByteArray("thread"));
    // The search begins at the report, because the Enroll call above has already made an
    // FpAsyncEnrollFinger of its own, which would otherwise be found first.
    const auto restart = std::find_if(report, calls.end(),
        [](const auto &call) { return call.name == QLatin1String("FpAsyncEnrollFinger"); });
    QVERIFY(restart != calls.end());
    // The first call is FpInit from the daemon's start-up, so its thread stands for the main
    // thread.
    QCOMPARE(restart->thread, calls.first().thread);
}

void TestStartup::reportsInQuickSuccessionKeepTheirOrder()
{
    QVERIFY_SERVICE_STARTS(m_fixture);
    SimulatorControl &simulator = m_fixture.simulator();
    StatusRecorder &recorder = m_fixture.recorder();
    Proxy &proxy = m_fixture.proxy();
    // Waits for the reply so that the identification is running before the first report arrives.
    proxy.Verify(QString()).waitForFinished();

    // Results 1 and 2 end an identification, so neither report makes the
    // service start another one in between.
    QVERIFY_SIMULATOR(simulator, QStringLiteral("burst identify 2 1 0"));
    // Both signals of the burst must be in before the late report is sent; the third is then
    // certainly the late one.
    QVERIFY(recorder.waitForCount(2));
    QVERIFY_SIMULATOR(simulator, QStringLiteral("late identify 2 0"));
    QVERIFY(recorder.waitForCount(3));
    QList<int> codes;
    for (const auto &status : recorder.statuses())
        codes << status.code;
    // The full list is compared, so a lost, doubled or misplaced report fails here.
    QCOMPARE(codes, (QList<int> {1, 1, 0}));
    QCOMPARE(recorder.statuses().first().id, QString());
}

void TestStartup::wrongArgumentTypesAreRefusedByTheBus()
{
    QVERIFY_SERVICE_STARTS(m_fixture);
    ServiceProcess &service = m_fixture.service();
    SimulatorControl &simulator = m_fixture.simulator();
    QDBusConnection connection = m_fixture.bus().connection();

    // Each row breaks the signature in its own way: wrong types for both arguments, a missing one,
    // a bool or a list where a string belongs, two of three arguments, and one too many.
    const struct
    {
        const char *method;
        QVariantList arguments;
    } calls[] = {
        {"Claim", {42, QStringLiteral("yes")}},
        {"Claim", {QStringLiteral("alice")}},
        {"Enroll", {QStringLiteral("alice"), true}},
        {"ListFingers", {QStringList {QStringLiteral("alice")}}},
        {"RenameFinger", {QStringLiteral("a"), QStringLiteral("b")}},
        {"StopVerify", {QStringLiteral("extra")}},
    };
    for (const auto &call : calls) {
        // Built by hand, as the proxy's typed methods would not let such arguments through.
        QDBusMessage message = QDBusMessage::createMethodCall(ServiceProcess::serviceName,
            ServiceProcess::objectPath, ServiceProcess::interfaceName,
            QString::fromLatin1(call.method));
        message.setArguments(call.arguments);
        const QDBusMessage reply = connection.call(message);
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        // Either error name counts as a refusal; which of the two is sent is left open.
        QVERIFY2(reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")
                || reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.InvalidArgs"),
            qPrintable(reply.errorName()));
    }
    // None of them reached the service: only the start-up call was made.
    QCOMPARE(simulator.callNames(), QStringList {QStringLiteral("FpInit")});
    Proxy &proxy = m_fixture.proxy();
    // A well-formed call afterwards shows that the refused ones did no harm to the daemon. No
    // templates were made, so the list is empty.
    QDBusPendingReply<QStringList> list = proxy.ListFingers(QStringLiteral("alice"));
    list.waitForFinished();
    QVERIFY(!list.isError());
    QCOMPARE(list.value(), QStringList());
    QVERIFY(service.isRunning());
}

void TestStartup::endsWithItsBus()
{
    QVERIFY_SERVICE_STARTS(m_fixture);
    ServiceProcess &service = m_fixture.service();
    const QString address = m_fixture.bus().address();
    const qint64 first = service.pid();
    // Also proves that daemonsOn() finds a running daemon; without this the empty lists expected
    // later would mean little.
    QCOMPARE(daemonsOn(address), QList<qint64> {first});
    // Has to live until the second restart below: the bus reads its activation file from here, and
    // the directory is removed with this object.
    QTemporaryDir services;
    QVERIFY(services.isValid());
    QVERIFY(service.writeActivationFile(services.path()));

    // The bus dies and comes back at its address, starting the service on
    // demand as the system bus does.
    QVERIFY2(m_fixture.restartBus(services.path()), qPrintable(m_fixture.errorString()));
    // The daemon started by the harness must end by itself, with status 1, once its connection is
    // gone.
    QCOMPARE(service.waitForExit(), 1);
    QCOMPARE(service.logLines().last(),
        QStringLiteral("the system bus connection is lost: goodix-fpd exits"));
    // The new bus can start the service but has had no call for it yet, so no daemon may be
    // running.
    QCOMPARE(daemonsOn(address), QList<qint64>());

    // The first call starts a daemon, the only one.
    QCOMPARE(replyOutcome(m_fixture.proxy().ListFingers(QStringLiteral("alice"))), QString());
    // The bus itself names the owner's process, as the harness did not start this one. A failed
    // query yields 0, which the check below rejects.
    const qint64 activated
        = m_fixture.bus().connection().interface()->servicePid(ServiceProcess::serviceName);
    QVERIFY(activated > 0 && activated != first);
    QCOMPARE(daemonsOn(address), QList<qint64> {activated});

    // It ends with its bus too; the bus the other tests use starts nothing.
    QVERIFY2(m_fixture.restartBus(), qPrintable(m_fixture.errorString()));
    // The daemon started by the bus is no child of the test to wait for, so the process list is
    // polled for up to ten seconds.
    QVERIFY(QTest::qWaitFor([&] { return daemonsOn(address).isEmpty(); }, 10000));
}

// Runs with a QCoreApplication, which gives QtDBus its event loop without needing a display.
QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
