// Identification over the bus: every report's code and text, the restarts,
// reports that come while nobody holds the claim, and whose finger a match
// is: the account text the library names against the ids that have
// templates.
#include "expectedtexts.h"
#include "filetree.h"
#include "loggingsetups.h"
#include "replyoutcome.h"
#include "reportrow.h"
#include "servicefixture.h"

#include <QRegularExpression>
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
    void logUnderLoggingSetups_data();
    void logUnderLoggingSetups();
    void matchNamingAnId_data();
    void matchNamingAnId();
    void fingersOnTheReader_data();
    void fingersOnTheReader();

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

void TestVerify::matchNamingAnId_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QString>("text"); // the report's account text, as the simulator takes it
    QTest::addColumn<int>("result");
    // The id holding the claim; a null text for none.
    QTest::addColumn<QString>("claimant");
    // The log line of a match that does not count; none for a match.
    QTest::addColumn<QString>("warning");

    // alice has a finger, dave an empty folder, carol is a file in the
    // root; with two ids bob has a finger too (and a link names his folder).
    const QStringList oneId {QStringLiteral("alice/thumb=A"), QStringLiteral("dave/"),
        QStringLiteral("carol=not an id")};
    const QStringList twoIds
        = oneId + QStringList {QStringLiteral("bob/ring=B"), QStringLiteral("linked->bob")};
    const QString alice = QStringLiteral("alice");
    const QString bob = QStringLiteral("bob");
    const auto named
        = [&](const QString &other) { return expected::otherIdMatchWarning(other, alice); };
    const auto unnamed
        = [&](const QString &quoted) { return expected::unnamedMatchWarning(quoted, bob, alice); };
    struct Row
    {
        const char *name;
        QString text;
        int result;
        QString withOneId; // the warning with one id enrolled, if any
        QString withTwoIds;
    };
    const QList<Row> rows {
        {"the claimed id", alice, 2, {}, {}},
        {"the claimed id, result 104", alice, 104, {}, {}},
        {"the claimed id, bytes after its NUL", "alice\\x00bob", 2, {}, {}},
        {"another id with fingers", bob, 2, {}, named(bob)},
        {"another id with fingers, result 104", bob, 104, {}, named(bob)},
        {"another id, bytes after its NUL", "bob\\x00junk", 2, {}, named(bob)},
        {"another id through a link", "linked", 2, {}, named("linked")},
        {"an id without fingers", "dave", 2, named("dave"), named("dave")},
        {"empty", QString(), 2, {}, unnamed("\"\"")},
        {"no such id", "erin", 2, {}, unnamed("\"erin\"")},
        {"a file, not an id directory", "carol", 2, {}, unnamed("\"carol\"")},
        {"the claimed id in capitals", "ALICE", 2, {}, unnamed("\"ALICE\"")},
        {"the claimed id and a space", "alice\\s", 2, {}, unnamed("\"alice \"")},
        {"path of the claimed id's template", "/var/lib/goodix//alice/thumb", 2, {},
            unnamed("\"/var/lib/goodix//alice/thumb\"")},
        {"relative path", "bob/ring", 2, {}, unnamed("\"bob/ring\"")},
        {"parent of the root", "..", 2, {}, unnamed("\"..\"")},
        {"the root", ".", 2, {}, unnamed("\".\"")},
    };
    for (const Row &row : rows) {
        QTest::addRow("%s, one id", row.name)
            << oneId << row.text << row.result << alice << row.withOneId;
        QTest::addRow("%s, two ids", row.name)
            << twoIds << row.text << row.result << alice << row.withTwoIds;
    }
    // Without a claim there is no id another one could be told apart from.
    QTest::newRow("another id, nobody holds the claim")
        << twoIds << bob << 2 << QString() << QString();
    QTest::newRow("empty, nobody holds the claim")
        << twoIds << QString() << 2 << QString() << QString();
    // The empty id is an ordinary id, but the empty text names nobody.
    QTest::newRow("empty, the empty id holds the claim")
        << oneId << QString() << 2 << QStringLiteral("")
        << expected::unnamedMatchWarning(QStringLiteral("\"\""), alice, QString());
    // The library loads every file of an id folder, hidden ones too.
    QTest::newRow("empty, another id with a hidden file")
        << (oneId + QStringList {QStringLiteral("bob/.ring=B")}) << QString() << 2 << alice
        << unnamed("\"\"");
}

void TestVerify::matchNamingAnId()
{
    QFETCH(QStringList, tree);
    QFETCH(QString, text);
    QFETCH(int, result);
    QFETCH(QString, claimant);
    QFETCH(QString, warning);

    QVERIFY(FileTree::make(m_fixture.service().root(), tree));
    QVERIFY_SERVICE_STARTS(m_fixture);
    if (!claimant.isNull())
        QCOMPARE(replyOutcome(m_fixture.proxy().Claim(claimant, true)), QString());
    QCOMPARE(replyOutcome(m_fixture.proxy().Verify(QString())), QString());
    const int records = m_fixture.simulator().recordCount();
    QVERIFY_SIMULATOR(m_fixture.simulator(),
        QStringLiteral("report identify %1 0").arg(result)
            + (text.isEmpty() ? QString() : QStringLiteral(" text=") + text));
    QVERIFY(m_fixture.recorder().waitForCount(1));
    QVERIFY(m_fixture.sync());

    const StatusRecorder::Status status = m_fixture.recorder().statuses().first();
    QCOMPARE(status.id, claimant.isNull() ? QString() : claimant);
    QCOMPARE(status.code, warning.isEmpty() ? 0 : 1);
    QCOMPARE(status.msg, warning.isEmpty() ? expected::emptyStatus : expected::verifyStatus(2));
    // Either way the identification has ended.
    QCOMPARE(m_fixture.simulator().callNamesAfter(records), QStringList());
    const QStringList warnings = m_fixture.service().logLines().filter(QRegularExpression(
        QStringLiteral("^\\[Verify\\] (matched a template|the library did not say)")));
    QCOMPARE(warnings, warning.isEmpty() ? QStringList() : QStringList {warning});
}

void TestVerify::fingersOnTheReader_data()
{
    QTest::addColumn<QString>("accounts"); // what the simulated library names with a match
    QTest::addColumn<bool>("bobEnrolled");
    QTest::addColumn<QList<int>>("codes"); // bob's finger, then alice's, alice claiming
    QTest::addColumn<int>("naming"); // the AccountNaming property afterwards
    QTest::addColumn<QStringList>("warnings");

    const QString alice = QStringLiteral("alice");
    const QString bob = QStringLiteral("bob");
    const QString nobodyNamed = expected::namesNobodyWarning;
    const QString unnamed = expected::unnamedMatchWarning(QStringLiteral("\"\""), bob, alice);
    // With one id bob's finger is simply not found.
    QTest::newRow("named, two ids") << "named" << true << QList<int> {1, 0} << 1
                                    << QStringList {expected::otherIdMatchWarning(bob, alice)};
    QTest::newRow("named, one id") << "named" << false << QList<int> {1, 0} << 1 << QStringList();
    QTest::newRow("nobody named, two ids") << "nobody" << true << QList<int> {1, 1} << 2
                                           << QStringList {nobodyNamed, unnamed, unnamed};
    QTest::newRow("nobody named, one id")
        << "nobody" << false << QList<int> {1, 0} << 2 << QStringList {nobodyNamed};
}

void TestVerify::fingersOnTheReader()
{
    QFETCH(QString, accounts);
    QFETCH(bool, bobEnrolled);
    QFETCH(QList<int>, codes);
    QFETCH(int, naming);
    QFETCH(QStringList, warnings);

    // The simulated library names the id each template was stored with,
    // unless told to name nobody.
    QStringList tree {
        QStringLiteral("alice/thumb=goodix-sim-template 1\nfinger=alice-thumb\nid=alice\n")};
    if (bobEnrolled)
        tree << QStringLiteral("bob/ring=goodix-sim-template 1\nfinger=bob-ring\nid=bob\n");
    QVERIFY(FileTree::make(m_fixture.service().root(), tree));
    QVERIFY_SERVICE_STARTS(m_fixture);
    QVERIFY_SIMULATOR(m_fixture.simulator(), QStringLiteral("accounts ") + accounts);
    QCOMPARE(m_fixture.proxy().accountNaming(), 0);
    QCOMPARE(replyOutcome(m_fixture.proxy().Claim(QStringLiteral("alice"), true)), QString());
    QList<int> seen;
    for (const QString &finger : {QStringLiteral("bob-ring"), QStringLiteral("alice-thumb")}) {
        m_fixture.recorder().clear();
        QCOMPARE(replyOutcome(m_fixture.proxy().Verify(QString())), QString());
        QVERIFY_SIMULATOR(m_fixture.simulator(), QStringLiteral("touch ") + finger);
        QVERIFY(m_fixture.recorder().waitForCount(1));
        seen << m_fixture.recorder().statuses().first().code;
    }
    QCOMPARE(seen, codes);
    QCOMPARE(m_fixture.proxy().accountNaming(), naming);
    QCOMPARE(m_fixture.service().logLines().filter(QStringLiteral("[Verify]")), warnings);
    // What the library said: the match texts (bob's finger matches nothing
    // with one id enrolled, and that report carries no text either way).
    QByteArrayList texts;
    for (const SimulatorControl::Call &call : m_fixture.simulator().calls()) {
        if (call.name == QLatin1String("@report"))
            texts << call.args.at(4).left(call.args.at(4).indexOf('\0'));
    }
    const QByteArray aliceText = accounts == QLatin1String("named") ? "alice" : "";
    const QByteArray bobText = bobEnrolled && accounts == QLatin1String("named") ? "bob" : "";
    QCOMPARE(texts, (QByteArrayList {bobText, aliceText}));
}

QTEST_GUILESS_MAIN(TestVerify)
#include "tst_verify.moc"
