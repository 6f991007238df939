// Identification over the bus: every report's code and text, the restarts,
// reports that come while nobody holds the claim, and matches the library
// names another id for.
#include "expectedtexts.h"
#include "filetree.h"
#include "loggingsetups.h"
#include "replyoutcome.h"
#include "reportrow.h"
#include "servicefixture.h"

#include <QTest>

#include <climits>

// Each test starts the service, calls Claim and Verify over the bus as needed, lets the simulated
// library report a result, and then checks the recorded status signals and the log. The order
// matters: a claim has to precede the report for its id to appear in the status.
class TestVerify : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void statusTable_data();
    void statusTable();
    void reportWithoutClaimHasEmptyId();
    void logUnderLoggingSetups_data();
    void logUnderLoggingSetups();
    void matchNamingAnId_data();
    void matchNamingAnId();
    void anotherIdsFingerOnTheReader();

private:
    // Shared by all tests. The bus is started once, while the service is started by each test and
    // stopped in cleanup().
    ServiceFixture m_fixture;
};

// A failure here makes Qt Test skip the test functions, since none can work without the bus.
void TestVerify::initTestCase()
{
    QVERIFY2(m_fixture.startBus(), qPrintable(m_fixture.errorString()));
}

// Runs after each test function and data row, failed ones included, so the next one can start a
// service of its own.
void TestVerify::cleanup()
{
    m_fixture.stop();
}

// The values are streamed in the order and with the exact types of the columns that
// addReportRowColumns() adds, which is why the second is written as unsigned. Results 2 and 104
// give code 0, result 1 gives code 1, and the others tried give code 3.
void TestVerify::statusTable_data()
{
    addReportRowColumns();

    QTest::newRow("identify 2 match") << 2 << 3u << 0 << expected::emptyStatus << false;
    QTest::newRow("identify 104 match") << 104 << 0u << 0 << expected::emptyStatus << false;
    QTest::newRow("identify 1 no match") << 1 << 0u << 1 << expected::verifyStatus(2) << false;
    // Covers both neighbours of 104, zero, negative results and the smallest int, so that a range
    // check in place of exact values would be noticed. Only these rows have true in the last
    // column. The number in the row name keeps the names distinct.
    for (int result : {0, 3, 103, 105, -1, -7, INT_MIN})
        QTest::addRow("identify %d", result)
            << result << 0u << 3 << expected::verifyStatus(4) << true;
}

// Claim and Verify must both succeed, shown by an empty outcome, before checkReportRow() goes
// through the row.
void TestVerify::statusTable()
{
    const ReportRow row = fetchReportRow(QStringLiteral("identify"));
    QVERIFY_SERVICE_STARTS(m_fixture);
    QCOMPARE(replyOutcome(m_fixture.proxy().Claim(QStringLiteral("alice"), true)), QString());
    QCOMPARE(replyOutcome(m_fixture.proxy().Verify(QStringLiteral("thumb"))), QString());
    checkReportRow(m_fixture, row);
}

// Verify is accepted without a claim and with a finger name that was never enrolled. The status
// that follows carries an empty id, while its code is the usual one for result 1.
void TestVerify::reportWithoutClaimHasEmptyId()
{
    QVERIFY_SERVICE_STARTS(m_fixture);
    QCOMPARE(replyOutcome(m_fixture.proxy().Verify(QStringLiteral("never enrolled"))), QString());
    QCOMPARE(m_fixture.proxy().state(), 1);
    QVERIFY_SIMULATOR(m_fixture.simulator(), QStringLiteral("report identify 1 0"));
    // The signal arrives asynchronously, so the test has to wait for it before it may read the
    // first entry.
    QVERIFY(m_fixture.recorder().waitForCount(1));
    QCOMPARE(m_fixture.recorder().statuses().first().signal, QStringLiteral("VerifyStatus"));
    QCOMPARE(m_fixture.recorder().statuses().first().id, QString());
    QCOMPARE(m_fixture.recorder().statuses().first().code, 1);
    // Verify logs nothing of its own.
    QCOMPARE(m_fixture.service().logLines().first(), QStringLiteral("[FpInit]  0"));
    // This line comes with the report. That it directly follows the start-up line shows that
    // Verify wrote nothing in between.
    QCOMPARE(m_fixture.service().logLines().at(1), QStringLiteral("----- begin -----"));
}

void TestVerify::logUnderLoggingSetups_data()
{
    addLoggingSetupRows();
}

// Runs one sequence of reports under each logging setup; the options of the current row are passed
// when the service starts.
void TestVerify::logUnderLoggingSetups()
{
    QVERIFY_SERVICE_STARTS(m_fixture, loggingSetupOptions());
    QCOMPARE(replyOutcome(m_fixture.proxy().Claim("alice", true)), QString());
    QCOMPARE(replyOutcome(m_fixture.proxy().Verify(QString())), QString());

    const auto info = LoggedMessage::info;
    // Builds the debug message expected for one report. Only the result, the value and the account
    // text vary between the steps.
    const auto dump = [](int result, int value, const QString &text) {
        return LoggedMessage::debug(
            expected::requestDump("0", QString::number(result), QString::number(value), text));
    };
    const QString noText = expected::accountText({}, 0);
    const QString begin = "----- begin -----";
    const QString type = "[Type] Verify";
    // 256 bytes without a NUL: the dump shows all of them and nothing after.
    const QByteArray longText = QByteArray(255, 'x').insert(100, "\\x01");
    // The simulator turns the four characters of the escape into one byte, so the text has 100 + 1
    // + 155 = 256 bytes. The log is expected to show that byte as an escape again.
    const QString longShown = QString(100, 'x') + "\\x01" + QString(155, 'x');
    // Each step gives a simulator command, the id, code and text of the expected status, and the
    // expected log messages. The steps build on each other: after "release" the id is empty. That
    // step has code -1 and no text because it brings no status.
    const QList<LoggedStep> steps = {
        {"late identify 2 3 text=alice", "alice", 0, expected::emptyStatus,
            {info(begin), dump(2, 3, expected::accountText("alice", 5)), info(type)}},
        {"late identify 104 0", "alice", 0, expected::emptyStatus,
            {info(begin), dump(104, 0, noText), info(type)}},
        {"late identify 1 0", "alice", 1, expected::verifyStatus(2),
            {info(begin), dump(1, 0, noText), info(type)}},
        // A retry asks the library again, which is not logged.
        {"late identify 0 0", "alice", 3, expected::verifyStatus(4),
            {info(begin), dump(0, 0, noText), info(type)}},
        {"late identify -7 1", "alice", 3, expected::verifyStatus(4),
            {info(begin), dump(-7, 1, noText), info(type)}},
        {"release", "alice", -1, {}, {info("[FpStopSession] 0")}},
        {"late identify 1 0", "", 1, expected::verifyStatus(2),
            {info(begin), dump(1, 0, noText), info(type)}},
        {"late identify 1 0 text=" + QString::fromLatin1(longText), "", 1,
            expected::verifyStatus(2),
            {info(begin), dump(1, 0, expected::accountText(longShown, 256)), info(type)}},
    };

    // The claim starts the library's session.
    const QList<LoggedMessage> before {info("[FpInit]  0"), info("[FpStartSession]  0"),
        info("[FpVersion]  0"), info("[FpVersion]  \"goodix-sim 1.0\"")};
    // The messages in "before" must already be in the log when the first step runs.
    checkLoggedSteps(m_fixture, "VerifyStatus", before, steps);
}

// An id in the last column means that the match must not count. That takes a claim and a report
// text that exactly names another id with a directory in the root; in the other rows the match
// stands.
void TestVerify::matchNamingAnId_data()
{
    QTest::addColumn<QString>("text"); // the report's account text, as the simulator takes it
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("claimed"); // alice holds the claim
    QTest::addColumn<QString>("other"); // the id the log names, if the match does not count

    const QString alice = QStringLiteral("alice");
    const QString bob = QStringLiteral("bob");
    QTest::newRow("the claimed id") << alice << 2 << true << QString();
    QTest::newRow("another id") << bob << 2 << true << bob;
    QTest::newRow("another id, result 104") << bob << 104 << true << bob;
    // The directory alone makes an id, even when it holds no template.
    QTest::newRow("another id without fingers")
        << QStringLiteral("dave") << 2 << true << QStringLiteral("dave");
    // The link leads to bob's directory, but the log must give the name as reported.
    QTest::newRow("another id through a link")
        << QStringLiteral("linked") << 2 << true << QStringLiteral("linked");
    // The account text ends at its first NUL, so what follows must not keep "bob" from being
    // recognised.
    QTest::newRow("another id, bytes after its NUL")
        << QStringLiteral("bob\\x00junk") << 2 << true << bob;
    QTest::newRow("no such id") << QStringLiteral("erin") << 2 << true << QString();
    QTest::newRow("a file, not an id directory")
        << QStringLiteral("carol") << 2 << true << QString();
    QTest::newRow("empty") << QString() << 2 << true << QString();
    // Names are compared exactly: neither other capitals nor an added space make this bob.
    QTest::newRow("another id in capitals") << QStringLiteral("BOB") << 2 << true << QString();
    QTest::newRow("another id and a space") << QStringLiteral("bob\\s") << 2 << true << QString();
    QTest::newRow("path of another id's template")
        << QStringLiteral("/var/lib/goodix//bob/ring") << 2 << true << QString();
    QTest::newRow("relative path") << QStringLiteral("bob/ring") << 2 << true << QString();
    // This and the next row name directories that do exist, so a mere check for existence would
    // wrongly take them for ids.
    QTest::newRow("parent of the root") << QStringLiteral("..") << 2 << true << QString();
    QTest::newRow("the root") << QStringLiteral(".") << 2 << true << QString();
    // Without a claim there is no id another one could be told apart from.
    QTest::newRow("another id, nobody holds the claim") << bob << 2 << false << QString();
}

void TestVerify::matchNamingAnId()
{
    QFETCH(QString, text);
    QFETCH(int, result);
    QFETCH(bool, claimed);
    QFETCH(QString, other);

    // In these entries a trailing slash makes a directory, "=" a file with its content, and "->" a
    // link. "erin" is left out on purpose, for the row with no such id.
    QVERIFY(FileTree::make(m_fixture.service().root(),
        {QStringLiteral("alice/thumb=A"), QStringLiteral("bob/ring=B"), QStringLiteral("dave/"),
            QStringLiteral("linked->bob"), QStringLiteral("carol=not an id")}));
    QVERIFY_SERVICE_STARTS(m_fixture);
    if (claimed)
        QCOMPARE(replyOutcome(m_fixture.proxy().Claim(QStringLiteral("alice"), true)), QString());
    QCOMPARE(replyOutcome(m_fixture.proxy().Verify(QString())), QString());
    // Counted after Verify, so that the later check sees only calls made in answer to the report.
    const int records = m_fixture.simulator().recordCount();
    QVERIFY_SIMULATOR(m_fixture.simulator(),
        QStringLiteral("report identify %1 0").arg(result)
            + (text.isEmpty() ? QString() : QStringLiteral(" text=") + text));
    QVERIFY(m_fixture.recorder().waitForCount(1));
    // The checks below include that nothing else happened, which the arrival of the signal alone
    // would not show.
    QVERIFY(m_fixture.sync());

    const StatusRecorder::Status status = m_fixture.recorder().statuses().first();
    // The status names the id holding the claim, never the one the library reported.
    QCOMPARE(status.id, claimed ? QStringLiteral("alice") : QString());
    // With alice holding the claim, a report naming bob becomes code 1, the same as no match, and
    // one naming erin stays code 0.
    QCOMPARE(status.code, other.isEmpty() ? 0 : 1);
    QCOMPARE(status.msg, other.isEmpty() ? expected::emptyStatus : expected::verifyStatus(2));
    // Either way the identification has ended.
    QCOMPARE(m_fixture.simulator().callNamesAfter(records), QStringList());
    const QStringList warnings
        = m_fixture.service().logLines().filter(QStringLiteral("[Verify] matched a template"));
    QCOMPARE(warnings,
        other.isEmpty()
            ? QStringList()
            : QStringList {expected::otherIdMatchWarning(other, QStringLiteral("alice"))});
}

// Goes the whole way with a touched finger in place of a made-up report, so the library itself
// picks the template and names its id.
void TestVerify::anotherIdsFingerOnTheReader()
{
    // The simulated library names the id each template was stored with.
    QVERIFY(FileTree::make(m_fixture.service().root(),
        {QStringLiteral("alice/thumb=goodix-sim-template 1\nfinger=alice-thumb\nid=alice\n"),
            QStringLiteral("bob/ring=goodix-sim-template 1\nfinger=bob-ring\nid=bob\n")}));
    QVERIFY_SERVICE_STARTS(m_fixture);
    QCOMPARE(replyOutcome(m_fixture.proxy().Claim(QStringLiteral("alice"), true)), QString());
    QList<int> codes;
    for (const QString &finger : {QStringLiteral("bob-ring"), QStringLiteral("alice-thumb")}) {
        // Without this, first() in the second round would still return the status of the first.
        m_fixture.recorder().clear();
        // A match ends the identification, so each touch needs a Verify of its own.
        QCOMPARE(replyOutcome(m_fixture.proxy().Verify(QString())), QString());
        QVERIFY_SIMULATOR(m_fixture.simulator(), QStringLiteral("touch ") + finger);
        QVERIFY(m_fixture.recorder().waitForCount(1));
        codes << m_fixture.recorder().statuses().first().code;
    }
    // In the order of the touches: bob's finger does not count for alice, her own does.
    QCOMPARE(codes, (QList<int> {1, 0}));
    QVERIFY(m_fixture.service().logLines().contains(
        expected::otherIdMatchWarning(QStringLiteral("bob"), QStringLiteral("alice"))));
    const QList<SimulatorControl::Call> calls = m_fixture.simulator().calls();
    QByteArrayList texts;
    // The fifth argument of a recorded report is the account text, cut here at its first NUL. It
    // shows that the library did name bob, so the refusal came from the service.
    for (const SimulatorControl::Call &call : calls) {
        if (call.name == QLatin1String("@report"))
            texts << call.args.at(4).left(call.args.at(4).indexOf('\0'));
    }
    QCOMPARE(texts, (QByteArrayList {"bob", "alice"}));
}

QTEST_GUILESS_MAIN(TestVerify)
#include "tst_verify.moc"
