// Identification over the bus: every report's code and text, the restarts,
// and reports that come while nobody holds the claim.
#include "expectedtexts.h"
#include "replyoutcome.h"
#include "reportrow.h"
#include "servicefixture.h"

#include <QTest>

#include <climits>

class TestVerify : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void statusTable_data();
    void statusTable();
    void reportWithoutClaimHasEmptyId();

private:
    ServiceFixture m_fixture;
};

void TestVerify::initTestCase()
{
    QVERIFY2(m_fixture.startBus(), qPrintable(m_fixture.errorString()));
}

void TestVerify::cleanup()
{
    m_fixture.stop();
}

void TestVerify::statusTable_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<uint>("value");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("msg");
    QTest::addColumn<bool>("restarts");

    QTest::newRow("identify 2 match") << 2 << 3u << 0 << expected::emptyStatus << false;
    QTest::newRow("identify 104 match") << 104 << 0u << 0 << expected::emptyStatus << false;
    QTest::newRow("identify 1 no match") << 1 << 0u << 1 << expected::verifyStatus(2) << false;
    for (int result : {0, 3, 103, 105, -1, INT_MIN})
        QTest::addRow("identify %d", result)
            << result << 0u << 3 << expected::verifyStatus(4) << true;
}

void TestVerify::statusTable()
{
    QFETCH(int, result);
    QFETCH(uint, value);
    QFETCH(int, code);
    QFETCH(QString, msg);
    QFETCH(bool, restarts);

    QVERIFY_SERVICE_STARTS(m_fixture);
    QCOMPARE(replyOutcome(m_fixture.proxy().Claim(QStringLiteral("alice"), true)), QString());
    QCOMPARE(replyOutcome(m_fixture.proxy().Verify(QStringLiteral("thumb"))), QString());
    checkReportRow(
        m_fixture, ReportRow {QStringLiteral("identify"), result, value, code, msg, restarts});
}

void TestVerify::reportWithoutClaimHasEmptyId()
{
    QVERIFY_SERVICE_STARTS(m_fixture);
    QCOMPARE(replyOutcome(m_fixture.proxy().Verify(QStringLiteral("never enrolled"))), QString());
    QCOMPARE(m_fixture.proxy().state(), 1);
    QVERIFY_SIMULATOR(m_fixture.simulator(), QStringLiteral("report identify 1 0"));
    QVERIFY(m_fixture.recorder().waitForCount(1));
    QCOMPARE(m_fixture.recorder().statuses().first().signal, QStringLiteral("VerifyStatus"));
    QCOMPARE(m_fixture.recorder().statuses().first().id, QString());
    QCOMPARE(m_fixture.recorder().statuses().first().code, 1);
    // Verify logs nothing of its own.
    QCOMPARE(m_fixture.service().logLines().first(), QStringLiteral("[FpInit]  0"));
    QCOMPARE(m_fixture.service().logLines().at(1), QStringLiteral("----- begin -----"));
}

QTEST_GUILESS_MAIN(TestVerify)
#include "tst_verify.moc"
