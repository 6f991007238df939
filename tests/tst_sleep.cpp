// The reader across the machine's sleep, with logind's stand-in on the bus:
// the delay inhibitor held while awake and given back once the reader is at
// rest, a waiting identification or enrollment carried across the sleep, and
// the service without logind.
#include "filetree.h"
#include "logindmock.h"
#include "replyoutcome.h"
#include "servicefixture.h"

#include <QTest>

namespace {

const QString identify = "FpAsyncIdentifyFingerWithoutAccountinfo";
const QString enroll = "FpAsyncEnrollFinger";
const QStringList sessionStart = {"FpStartSession", "FpGetVersion"};

} // namespace

class TestSleep : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void inhibitorHeldWhileAwake();
    void identificationAcrossSleep();
    void enrollmentAcrossSleep();
    void idleReaderLeftAlone();
    void withoutLogind();

private:
    // Puts the machine to sleep and wakes it again as logind and the sensor
    // see it, and checks the inhibitor on the way: given back before the
    // sleep, taken again after it.
    void sleepAndWake();

    ServiceFixture m_fixture;
    std::unique_ptr<LogindMock> m_logind;
};

void TestSleep::initTestCase()
{
    QVERIFY2(m_fixture.startBus(), qPrintable(m_fixture.errorString()));
}

void TestSleep::cleanup()
{
    m_fixture.stop();
    m_logind.reset();
}

void TestSleep::sleepAndWake()
{
    QVERIFY2(m_logind->waitForInhibitors(1), qPrintable(m_fixture.service().log()));
    const int before = m_fixture.simulator().recordCount();
    QVERIFY2(m_logind->prepareForSleep(true), qPrintable(m_logind->errorString()));
    QVERIFY2(m_logind->waitForInhibitors(0), qPrintable(m_fixture.service().log()));
    // Given back only once the reader is at rest: whatever the service does
    // for the sleep is in the record by now.
    const QStringList beforeSleep = m_fixture.simulator().callNamesAfter(before);
    QVERIFY_SIMULATOR(m_fixture.simulator(), "suspend");
    QVERIFY_SIMULATOR(m_fixture.simulator(), "resume");
    QVERIFY2(m_logind->prepareForSleep(false), qPrintable(m_logind->errorString()));
    QVERIFY2(m_logind->waitForInhibitors(1), qPrintable(m_fixture.service().log()));
    QVERIFY(m_fixture.sync());
    QCOMPARE(m_fixture.simulator().callNamesAfter(before).mid(0, beforeSleep.size()), beforeSleep);
}

void TestSleep::inhibitorHeldWhileAwake()
{
    m_logind = std::make_unique<LogindMock>(m_fixture.bus().address());
    QVERIFY2(m_logind->start(), qPrintable(m_logind->errorString()));
    QVERIFY_SERVICE_STARTS(m_fixture);
    QVERIFY2(m_logind->waitForInhibitors(1), qPrintable(m_fixture.service().log()));
    const LogindMock::Inhibitor inhibitor = m_logind->inhibitors().first();
    QCOMPARE(inhibitor.what, "sleep");
    QCOMPARE(inhibitor.who, "goodix-fpd");
    QCOMPARE(inhibitor.mode, "delay");
    QVERIFY(!inhibitor.why.isEmpty());

    // A claim held across sleeps: its session stopped before each and
    // started again after each, the inhibitor taken again every time.
    QCOMPARE(replyOutcome(m_fixture.proxy().Claim("alice", true)), QString());
    for (int sleep = 0; sleep < 2; ++sleep) {
        const int before = m_fixture.simulator().recordCount();
        sleepAndWake();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(m_fixture.simulator().callNamesAfter(before),
            (QStringList {"FpStopSession"} + sessionStart));
    }
    QCOMPARE(m_fixture.proxy().state(), 2);
    QCOMPARE(m_fixture.recorder().count(), 0);
}

void TestSleep::identificationAcrossSleep()
{
    m_logind = std::make_unique<LogindMock>(m_fixture.bus().address());
    QVERIFY2(m_logind->start(), qPrintable(m_logind->errorString()));
    QVERIFY(FileTree::make(
        m_fixture.service().root(), {SimulatorControl::templateFile("alice", "right-index")}));
    QVERIFY_SERVICE_STARTS(m_fixture);
    QCOMPARE(replyOutcome(m_fixture.proxy().Claim("alice", true)), QString());
    QCOMPARE(replyOutcome(m_fixture.proxy().Verify(QString())), QString());
    QVERIFY(m_fixture.simulator().waitForPending("ok enroll=0 identify=1"));

    const int before = m_fixture.simulator().recordCount();
    sleepAndWake();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_fixture.simulator().callNamesAfter(before),
        (QStringList {"FpScanCancel", "FpStopSession"} + sessionStart + QStringList {identify}));
    // The client heard nothing of the sleep, and its finger answers now.
    QCOMPARE(m_fixture.recorder().count(), 0);
    QVERIFY_SIMULATOR(m_fixture.simulator(), "touch alice-right-index");
    QVERIFY(m_fixture.recorder().waitForCount(1));
    const StatusRecorder::Status status = m_fixture.recorder().statuses().first();
    QCOMPARE(status.signal, "VerifyStatus");
    QCOMPARE(status.id, "alice");
    QCOMPARE(status.code, 0);
}

void TestSleep::enrollmentAcrossSleep()
{
    m_logind = std::make_unique<LogindMock>(m_fixture.bus().address());
    QVERIFY2(m_logind->start(), qPrintable(m_logind->errorString()));
    QVERIFY_SERVICE_STARTS(m_fixture, ServiceFixture::Options::withScript({"touches 3"}));
    QCOMPARE(replyOutcome(m_fixture.proxy().Claim("alice", true)), QString());
    QCOMPARE(replyOutcome(m_fixture.proxy().Enroll("alice", "thumb")), QString());
    QVERIFY_SIMULATOR(m_fixture.simulator(), "touch alice-thumb");
    QVERIFY(m_fixture.recorder().waitForCount(1));
    QVERIFY(m_fixture.simulator().waitForPending("ok enroll=1 identify=0"));

    const int before = m_fixture.simulator().recordCount();
    sleepAndWake();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_fixture.simulator().callNamesAfter(before),
        (QStringList {"FpScanCancel", "FpStopSession"} + sessionStart + QStringList {enroll}));
    QCOMPARE(m_fixture.recorder().count(), 1);
    // The sensor forgot the capture before the sleep: three more complete it.
    for (int touch = 0; touch < 3; ++touch) {
        QVERIFY(m_fixture.simulator().waitForPending("ok enroll=1 identify=0"));
        QVERIFY_SIMULATOR(m_fixture.simulator(), "touch alice-thumb");
        QVERIFY(m_fixture.recorder().waitForCount(2 + touch));
    }
    const QList<StatusRecorder::Status> statuses = m_fixture.recorder().statuses();
    QCOMPARE(statuses.last().signal, "EnrollStatus");
    QCOMPARE(statuses.last().code, 0);
    QVERIFY(FileTree::entries(m_fixture.service().root()).contains("alice/thumb"));
}

void TestSleep::idleReaderLeftAlone()
{
    m_logind = std::make_unique<LogindMock>(m_fixture.bus().address());
    QVERIFY2(m_logind->start(), qPrintable(m_logind->errorString()));
    QVERIFY_SERVICE_STARTS(m_fixture);
    const int before = m_fixture.simulator().recordCount();
    sleepAndWake();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_fixture.simulator().callNamesAfter(before), QStringList());
    // A claim after the sleep starts its session as ever.
    QCOMPARE(replyOutcome(m_fixture.proxy().Claim("alice", true)), QString());
    QCOMPARE(m_fixture.simulator().callNamesAfter(before), sessionStart);
}

void TestSleep::withoutLogind()
{
    QVERIFY(FileTree::make(
        m_fixture.service().root(), {SimulatorControl::templateFile("alice", "right-index")}));
    QVERIFY_SERVICE_STARTS(m_fixture);
    QCOMPARE(replyOutcome(m_fixture.proxy().Claim("alice", true)), QString());
    QCOMPARE(replyOutcome(m_fixture.proxy().Verify(QString())), QString());
    QVERIFY(m_fixture.simulator().waitForPending("ok enroll=0 identify=1"));
    QVERIFY_SIMULATOR(m_fixture.simulator(), "touch alice-right-index");
    QVERIFY(m_fixture.recorder().waitForCount(1));
    QCOMPARE(m_fixture.recorder().statuses().first().code, 0);
    // Nothing of sleep in the log: a machine without logind is no fault.
    QCOMPARE(m_fixture.service().logLines().filter("Inhibit"), QStringList());

    // A logind that comes later is followed.
    m_logind = std::make_unique<LogindMock>(m_fixture.bus().address());
    QVERIFY2(m_logind->start(), qPrintable(m_logind->errorString()));
    QVERIFY2(m_logind->waitForInhibitors(1), qPrintable(m_fixture.service().log()));
    const int before = m_fixture.simulator().recordCount();
    sleepAndWake();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_fixture.simulator().callNamesAfter(before),
        (QStringList {"FpStopSession"} + sessionStart));
}

QTEST_GUILESS_MAIN(TestSleep)

#include "tst_sleep.moc"
