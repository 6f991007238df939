/*
 * Plays one library report through the simulator and checks the service's reaction in its signals,
 * its library calls and its log. The counts are absolute, so the test must have made exactly one
 * request, for "alice", and recorded no signal before the call.
 */
#include "reportrow.h"

#include "servicefixture.h"

#include <QTest>

void checkReportRow(ServiceFixture &fixture, const ReportRow &row)
{
    const bool enroll = row.kind == QLatin1String("enroll");
    const QString start = enroll ? QStringLiteral("FpAsyncEnrollFinger")
                                 : QStringLiteral("FpAsyncIdentifyFingerWithoutAccountinfo");
    // The test's own request, plus the one the service makes after the report in a restarting row.
    const int requests = row.restarts ? 2 : 1;
    QCOMPARE(fixture.callCount(start), 1);

    QVERIFY_SIMULATOR(fixture.simulator(),
        QStringLiteral("report %1 %2 %3").arg(row.kind).arg(row.result).arg(row.value));
    QVERIFY(fixture.recorder().waitForCount(1));
    // The next request, if any, is already made when the client hears of the report.
    QCOMPARE(fixture.callCount(start), requests);
    const StatusRecorder::Status status = fixture.recorder().statuses().first();
    QCOMPARE(
        status.signal, enroll ? QStringLiteral("EnrollStatus") : QStringLiteral("VerifyStatus"));
    QCOMPARE(status.id, QStringLiteral("alice"));
    QCOMPARE(status.code, row.code);
    QCOMPARE(status.msg, row.msg);

    // Both counts are checked again after a further round trip, to catch a second signal or a
    // surplus request.
    QVERIFY(fixture.sync());
    QCOMPARE(fixture.recorder().count(), 1);
    QCOMPARE(fixture.callCount(start), requests);
    const QStringList log = fixture.service().logLines();
    QVERIFY(log.contains(QStringLiteral("----- begin -----")));
    QVERIFY(
        log.contains(enroll ? QStringLiteral("[Type] Enroll") : QStringLiteral("[Type] Verify")));
    // The log is expected to use this label for identify reports too.
    QVERIFY(log.contains(QStringLiteral("         \"RequestEnrollResult\":  %1 ").arg(row.result)));
    // Only enrollment requests are logged with their result.
    QCOMPARE(log.count(QStringLiteral("[FpAsyncEnrollFinger]  0")), enroll ? requests : 0);
}
