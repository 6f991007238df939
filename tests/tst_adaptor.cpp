// The service object in this process, on a private bus, for what never
// leaves the process: its change signals.
#include "adaptor.h"
#include "expectedtexts.h"
#include "goodixinstance.h"
#include "servicefixture.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Calls travel over the bus as a client's would, while the signals are spied on directly at the
// object. All tests share one Adaptor, so each must leave no claim behind.
class TestAdaptor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void stateChanged_data();
    void stateChanged();
    void implicitClaimEmitsNothing();

private:
    // Calls a method of the service and returns the error text, if any.
    QString call(const QString &method, const QVariantList &arguments);

    ServiceFixture m_fixture;
    QTemporaryDir m_simulatorDir;
    Adaptor *m_adaptor = nullptr;
};

// The bus address and the simulator directory are in the environment before the Adaptor is made,
// so whatever it opens from then on finds them. The wait at the end keeps the first call from
// reaching a bus where the name has no owner yet.
void TestAdaptor::initTestCase()
{
    QVERIFY2(m_fixture.startBus(), qPrintable(m_fixture.errorString()));
    QVERIFY(m_simulatorDir.isValid());
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_fixture.bus().address().toUtf8());
    qputenv("GOODIX_SIM_DIR", m_simulatorDir.path().toUtf8());
    m_adaptor = new Adaptor;
    QVERIFY(QTest::qWaitFor(
        [this] { return m_fixture.bus().nameHasOwner(ServiceProcess::serviceName); }));
}

// Runs after each data row too, so every row starts unclaimed, in State 1, and with the simulator
// reset.
void TestAdaptor::cleanup()
{
    GoodixInstance *instance = GoodixInstance::Instance();
    instance->claimedId.reset();
    instance->claimed.reset();
    SimulatorControl(m_simulatorDir.path()).command(QStringLiteral("reset"));
}

QString TestAdaptor::call(const QString &method, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(ServiceProcess::serviceName,
        ServiceProcess::objectPath, ServiceProcess::interfaceName, method);
    message.setArguments(arguments);
    // Asynchronous, so that this thread's event loop can serve the call.
    QDBusPendingCall pending = m_fixture.bus().connection().asyncCall(message);
    // Waiting this way runs the event loop, which delivers the call to the Adaptor and then the
    // reply. After 10 seconds the text "no reply" is returned, so a hang shows up as an unexpected
    // error; an empty string means success.
    if (!QTest::qWaitFor([&] { return pending.isFinished(); }, 10000))
        return QStringLiteral("no reply");
    return pending.isError() ? pending.error().message() : QString();
}

void TestAdaptor::stateChanged_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("steps"); // id, then '+' to claim or '-' to release
    QTest::addColumn<QList<int>>("states"); // State after each step
    QTest::addColumn<int>("emitted");

    QTest::newRow("claim") << QStringList() << QStringList {"alice+"} << QList<int> {2} << 1;
    // A repeated claim by the holder leaves State at 2 but still emits, hence two signals for one
    // change of value.
    QTest::newRow("holder claims again")
        << QStringList() << QStringList {"alice+", "alice+"} << QList<int> {2, 2} << 2;
    QTest::newRow("claim and release")
        << QStringList() << QStringList {"alice+", "alice-"} << QList<int> {2, 1} << 2;
    // Only "alice+" succeeds here: releasing without a claim, and bob's claim and release while
    // alice holds it, are refused, which leaves State at 1, 2, 2, 2 with one signal.
    QTest::newRow("refusals emit nothing")
        << QStringList() << QStringList {"alice-", "alice+", "bob+", "bob-"}
        << QList<int> {1, 2, 2, 2} << 1;
    QTest::newRow("four failed session starts, one signal")
        << QStringList {"return FpStartSession 1", "return FpS3StartSession 1"}
        << QStringList {"alice+"} << QList<int> {2} << 1;
}

void TestAdaptor::stateChanged()
{
    QFETCH(QStringList, script);
    QFETCH(QStringList, steps);
    QFETCH(QList<int>, states);
    QFETCH(int, emitted);

    SimulatorControl simulator(m_simulatorDir.path());
    for (const QString &line : script)
        QVERIFY(simulator.ok(line));
    QSignalSpy spy(m_adaptor, &Adaptor::stateChanged);
    QList<int> seenStates;
    for (const QString &step : steps) {
        const int before = spy.count();
        const bool claim = step.endsWith(QLatin1Char('+'));
        // The last character is the action and the rest the id: "alice+" becomes Claim("alice",
        // true). A step that emits nothing must have been refused with the text for a claim held
        // elsewhere.
        const QString error = call(QStringLiteral("Claim"), {step.chopped(1), claim});
        seenStates << m_adaptor->state();
        // Whenever it is emitted, State already reads its new value.
        if (spy.count() > before)
            QCOMPARE(m_adaptor->state(), claim ? 2 : 1);
        else
            QCOMPARE(error, expected::claimHeldElsewhere);
    }
    QCOMPARE(seenStates, states);
    QCOMPARE(spy.count(), emitted);
}

// Enroll takes the claim by itself and moves State from 1 to 2 silently. The explicit release then
// emits, so a total of one signal shows that Enroll added none.
void TestAdaptor::implicitClaimEmitsNothing()
{
    QSignalSpy state(m_adaptor, &Adaptor::stateChanged);
    QSignalSpy name(m_adaptor, &Adaptor::nameChanged);
    QSignalSpy type(m_adaptor, &Adaptor::typeChanged);
    QSignalSpy capability(m_adaptor, &Adaptor::capabilityChanged);
    QCOMPARE(m_adaptor->state(), 1);
    QCOMPARE(call(QStringLiteral("Enroll"), {QStringLiteral("alice"), QString()}), QString());
    QCOMPARE(m_adaptor->state(), 2);
    QCOMPARE(call(QStringLiteral("Claim"), {QStringLiteral("alice"), false}), QString());
    QCOMPARE(m_adaptor->state(), 1);
    QCOMPARE(state.count(), 1);
    QCOMPARE(name.count() + type.count() + capability.count(), 0);
}

QTEST_GUILESS_MAIN(TestAdaptor)
#include "tst_adaptor.moc"
