// Enrollment over the bus: every report's code and text, the restarts,
// saving templates, and the simulated finger end to end (enrolled, then
// identified).
#include "clientsteps.h"
#include "expectedtexts.h"
#include "filetree.h"
#include "loggingsetups.h"
#include "replyoutcome.h"
#include "reportrow.h"
#include "servicefixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <QRegularExpression>

#include <climits>
#include <memory>
#include <sys/stat.h>

// Runs the service against a simulated fingerprint library and judges it by the status signals it
// sends, the library calls the simulator records, the lines it logs and the template files it
// leaves. The usual path is: prepare files under the root, start the service, call Enroll, note
// how many library calls are recorded, let the simulator deliver a report, wait for the signal,
// then compare. The order matters: files the service should find are made before the start, and
// calls and files are read only once the signal has come. One fixture is shared, so cleanup()
// stops the service between tests and data rows.
class TestEnroll : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    // Qt Test pairs a slot with the slot of the same name plus _data: the latter fills the table,
    // then the test body runs once for each row, with cleanup() after each run.
    void statusTable_data();
    void statusTable();
    void completionSavesTemplate();
    void secondEnrollmentAndLinkedIdDirectory();
    void saveFailures_data();
    void saveFailures();
    void completionAfterTheClaimEnded_data();
    void completionAfterTheClaimEnded();
    void libraryStoreResult_data();
    void libraryStoreResult();
    void implicitClaimAndRefusal();
    void emptyFingerStartsNothing();
    void newEnrollReplacesFinger();
    void lateReportsStartNothing_data();
    void lateReportsStartNothing();
    void inlineReportsNest();
    void simulatedFingerEndToEnd();
    void logUnderLoggingSetups_data();
    void logUnderLoggingSetups();

private:
    // Kept as a member because the bus started in initTestCase() has to outlive the single tests.
    // The service's root() is already used before the start by tests that place files or links
    // there.
    ServiceFixture m_fixture;
};

void TestEnroll::initTestCase()
{
    // When this check fails Qt Test runs none of the tests, so they can take the bus for granted.
    QVERIFY2(m_fixture.startBus(), qPrintable(m_fixture.errorString()));
}

void TestEnroll::cleanup()
{
    // Done here and not at the end of each test, because a failing QVERIFY or QCOMPARE returns
    // from the test at once, while cleanup() still runs.
    m_fixture.stop();
}

// Maps the result and progress of a report to the signal's code and text. A row reads: result,
// progress, expected code, expected text, and whether the service goes on to ask for another
// capture.
void TestEnroll::statusTable_data()
{
    addReportRowColumns();

    QTest::newRow("enroll 1 complete") << 1 << 100u << 0 << expected::emptyStatus << false;
    QTest::newRow("enroll 2 ended") << 2 << 50u << 1 << expected::enrollStatus(0, 0) << false;
    QTest::newRow("enroll 3 progress 40") << 3 << 40u << 2 << expected::enrollStatus(0, 40) << true;
    QTest::newRow("enroll 3 progress 100")
        << 3 << 100u << 2 << expected::enrollStatus(0, 100) << true;
    // The signal carries only the low byte of the progress: 300 is 256 + 44, so 44 is expected.
    QTest::newRow("enroll 3 progress 300 sent as 44")
        << 3 << 300u << 2 << expected::enrollStatus(0, 44) << true;
    // The progress of 9 is left out of the text on purpose: only result 3 passes its progress on.
    QTest::newRow("enroll 105") << 105 << 9u << 3 << expected::enrollStatus(2, 0) << true;
    // Results other than 1, 2, 3 and 105 share one outcome, code 3 with a further capture. The
    // values sit right beside the special ones (0, 4, 104, 106) and at both ends of int, so a
    // range check in place of an exact match would show. The progress of 7 must not reach the
    // text.
    for (int result : {0, 4, 104, 106, -1, INT_MIN, INT_MAX})
        QTest::addRow("enroll %d", result)
            << result << 7u << 3 << expected::enrollStatus(5, 0) << true;
}

void TestEnroll::statusTable()
{
    const ReportRow row = fetchReportRow(QStringLiteral("enroll"));
    QVERIFY_SERVICE_STARTS(m_fixture);
    // The report needs a running enrollment with a finger recorded. Without one the signal would
    // still come but no further capture, as emptyFingerStartsNothing() shows, and the rows that
    // expect a restart would fail.
    QCOMPARE(
        replyOutcome(m_fixture.proxy().Enroll(QStringLiteral("alice"), QStringLiteral("thumb"))),
        QString());
    checkReportRow(m_fixture, row);
}

void TestEnroll::completionSavesTemplate()
{
    // Started with no umask at all, the daemon still keeps the id directory
    // to root: it sets its own umask, 077.
    const mode_t testMask = ::umask(0);
    // A child process inherits the umask, so it is 0 just for the start. The result is kept in a
    // variable and checked after the umask is put back: a failing check returns at once and would
    // leave the test process itself with umask 0.
    const bool started = m_fixture.start();
    ::umask(testMask);
    QVERIFY2(started, qPrintable(m_fixture.errorString()));
    QCOMPARE(replyOutcome(m_fixture.proxy().Claim(QStringLiteral("alice"), true)), QString());
    QCOMPARE(replyOutcome(
                 m_fixture.proxy().Enroll(QStringLiteral("alice"), QStringLiteral("right thumb"))),
        QString());
    // Counted after Claim and Enroll, so that the comparisons below see only the calls made by the
    // completion.
    const int before = m_fixture.simulator().recordCount();
    QVERIFY_SIMULATOR(m_fixture.simulator(), QStringLiteral("report enroll 1 100"));
    QVERIFY(m_fixture.recorder().waitForCount(1));
    QCOMPARE(m_fixture.recorder().statuses().first().code, 0);
    QCOMPARE(m_fixture.recorder().statuses().first().msg, expected::emptyStatus);

    // The store call, then the refresh, both before the signal went out.
    const QList<SimulatorControl::Call> calls = m_fixture.simulator().calls().mid(before);
    QCOMPARE(m_fixture.simulator().callNamesAfter(before),
        (QStringList {QStringLiteral("FpStoreTemplate"), QStringLiteral("FpRefreshTemplates")}));
    // Searched by name because calls() can also hold records that are not library calls, such as
    // the "@report" entries inlineReportsNest() picks out. The comparison above has already proved
    // that the store call is there, so the iterator can be used without a check against end().
    const auto store = std::find_if(calls.begin(), calls.end(),
        [](const auto &call) { return call.name == QLatin1String("FpStoreTemplate"); });
    // Compared byte for byte: the double slash and the space in the finger's name belong to the
    // expected argument. This is the path as the daemon sees it; the test reaches the same file
    // below root().
    QCOMPARE(store->args, (QList<QByteArray> {"/var/lib/goodix//alice/right thumb", "alice"}));

    const QFileInfo directory(m_fixture.service().root() + QStringLiteral("/alice"));
    QVERIFY(directory.isDir());
    // 0777 less the daemon's umask.
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(directory.filePath()).constData(), &info), 0);
    // 0777 without the bits of 077 leaves 0700. Had the inherited umask of 0 stayed in force, the
    // directory would be open to everyone.
    QCOMPARE(info.st_mode & 0777, mode_t(0700));
    QVERIFY(QFileInfo(directory.filePath() + QStringLiteral("/right thumb")).isFile());

    const QStringList log = m_fixture.service().logLines();
    const int complete = log.indexOf(QStringLiteral("[Enroll]: complete."));
    // Greater than 0, not just found: the next line reads the entry before this one, which index 0
    // does not have, and indexOf() gives -1 when the line is missing.
    QVERIFY(complete > 0);
    QCOMPARE(log.at(complete - 1), QStringLiteral("[Type] Enroll"));
    QCOMPARE(log.at(complete + 1), QStringLiteral("[FpStoreTemplate]  0"));
    // The claim stays after the enrollment ended.
    QCOMPARE(m_fixture.proxy().state(), 2);
}

// Enrolls two fingers for one id whose directory is a link. The first Enroll takes the claim by
// itself, the second runs under that same claim with the directory already in place.
void TestEnroll::secondEnrollmentAndLinkedIdDirectory()
{
    // An id directory that is a link to a directory counts as present.
    // The target is outside the root, at a path the daemon sees as well.
    const QString elsewhere
        = QFileInfo(m_fixture.service().root()).path() + QStringLiteral("/elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(QFile::link(elsewhere, m_fixture.service().root() + QStringLiteral("/bob")));
    QVERIFY_SERVICE_STARTS(m_fixture);
    for (const QString &finger : {QStringLiteral("one"), QStringLiteral("two")}) {
        // Without this the signal of the first finger would satisfy waitForCount(1) in the second
        // round at once, and its code would be checked twice.
        m_fixture.recorder().clear();
        QCOMPARE(replyOutcome(m_fixture.proxy().Enroll(QStringLiteral("bob"), finger)), QString());
        QVERIFY_SIMULATOR(m_fixture.simulator(), QStringLiteral("report enroll 1 100"));
        QVERIFY(m_fixture.recorder().waitForCount(1));
        QCOMPARE(m_fixture.recorder().statuses().first().code, 0);
    }
    QCOMPARE(m_fixture.service().logLines().count(QStringLiteral("[FpStoreTemplate]  0")), 2);
    QVERIFY(QFileInfo(m_fixture.service().root() + QStringLiteral("/bob")).isSymLink());
    // Both templates must have gone through the link into its target. entryList() sorts by name,
    // so the expected order does not depend on which finger was enrolled first.
    QCOMPARE(QDir(elsewhere).entryList(QDir::Files),
        (QStringList {QStringLiteral("one"), QStringLiteral("two")}));
}

// Cases in which the library reports a completed enrollment but the service cannot or will not
// save it. Each expects one logged warning and a signal that still names the enrolling id.
void TestEnroll::saveFailures_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("finger");
    QTest::addColumn<bool>("withRoot");
    // Name of a regular file to create below the root before the start; empty for none.
    QTest::addColumn<QString>("fileInTheWay");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<QString>("signalId");

    const QString aliceWarning = expected::saveWarning(QStringLiteral("alice"));
    QTest::newRow("regular file in the id directory's place")
        << "alice"
        << "thumb" << true << "alice" << aliceWarning << "alice";
    QTest::newRow("root missing") << "alice"
                                  << "thumb" << false << "" << aliceWarning << "alice";
    // Taken as a path below the root, this id would lead to "escape" beside it, which is where the
    // test puts its decoy file.
    QTest::newRow("id with a slash")
        << "../escape"
        << "thumb" << true << "" << expected::saveWarning(QStringLiteral("../escape"))
        << "../escape";
    QTest::newRow("id dot dot") << ".."
                                << "thumb" << true << ""
                                << expected::saveWarning(QStringLiteral("..")) << "..";
    // From the directory alice, one ".." reaches the root and the second one its parent, so the
    // template would land outside the root.
    QTest::newRow("finger with a slash") << "alice"
                                         << "../../thumb" << true << "" << aliceWarning << "alice";
    // As a path, "alice/." is the id directory itself and no file in it.
    QTest::newRow("finger dot") << "alice"
                                << "." << true << "" << aliceWarning << "alice";
    // The library loads hidden files too, but nothing would list or delete it.
    QTest::newRow("hidden finger") << "alice"
                                   << ".thumb" << true << "" << aliceWarning << "alice";
}

void TestEnroll::saveFailures()
{
    QFETCH(QString, id);
    QFETCH(QString, finger);
    QFETCH(bool, withRoot);
    QFETCH(QString, fileInTheWay);
    QFETCH(QString, logged);
    QFETCH(QString, signalId);

    // A plain file called alice keeps a directory of that name from being made.
    if (!fileInTheWay.isEmpty()) {
        QFile file(m_fixture.service().root() + QLatin1Char('/') + fileInTheWay);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // A decoy beside the root shows that nothing escapes it.
    const QString parent = QFileInfo(m_fixture.service().root()).path();
    QFile decoy(parent + QStringLiteral("/escape"));
    QVERIFY(decoy.open(QIODevice::WriteOnly));
    decoy.close();
    ServiceProcess::Options options;
    options.withRoot = withRoot;
    QVERIFY_SERVICE_STARTS(m_fixture, options);
    // The harness's own files (log, simulator folder) change; the rest may not.
    const QRegularExpression outsideHarness(QStringLiteral("^(root|escape)"));
    // Taken after the start, so that whatever starting up writes does not count as a change. The
    // filter is applied to both snapshots when they are compared.
    const QStringList before = FileTree::snapshot(parent);

    // Enroll is accepted even for an unusable id or finger. The failure shows only when the
    // completion comes, as a status signal with code 1.
    QCOMPARE(replyOutcome(m_fixture.proxy().Enroll(id, finger)), QString());
    const int records = m_fixture.simulator().recordCount();
    QVERIFY_SIMULATOR(m_fixture.simulator(), QStringLiteral("report enroll 1 100"));
    QVERIFY(m_fixture.recorder().waitForCount(1));

    const StatusRecorder::Status status = m_fixture.recorder().statuses().first();
    QCOMPARE(status.id, signalId);
    QCOMPARE(status.code, 1);
    QCOMPARE(status.msg, expected::enrollStatus(0, 0));
    // Neither store nor refresh, and no next capture.
    QCOMPARE(m_fixture.simulator().callNamesAfter(records), QStringList());
    const QStringList log = m_fixture.service().logLines();
    // The slice runs to the end of the log, so a line too many after the warning fails the
    // comparison as well.
    QCOMPARE(log.mid(log.indexOf(QStringLiteral("[Enroll]: complete."))),
        (QStringList {QStringLiteral("[Enroll]: complete."), logged}));
    QCOMPARE(FileTree::snapshot(parent).filter(outsideHarness), before.filter(outsideHarness));
}

// Lets bob's enrollment complete after different changes of the claim. The signal names whoever
// holds the claim at that moment, or nobody, while the save depends on whether that holder is the
// id that enrolled.
void TestEnroll::completionAfterTheClaimEnded_data()
{
    QTest::addColumn<QStringList>(
        "between"); // client steps between bob's Enroll and the completion
    QTest::addColumn<QString>("signalId");
    QTest::addColumn<bool>("saved");

    QTest::newRow("bob gives the claim back, alice claims")
        << QStringList {"bob-", "alice+"} << "alice" << false;
    QTest::newRow("bob gives the claim back") << QStringList {"bob-"} << "" << false;
    // Saved only under the id that enrolled, and only while it holds the claim.
    QTest::newRow("bob keeps the claim") << QStringList() << "bob" << true;
    // A new claim by the same id is enough for the save. It does not bring back the captures,
    // though: lateReportsStartNothing() expects no restart after a release and a new claim.
    QTest::newRow("bob gives the claim back and claims again")
        << QStringList {"bob-", "bob+"} << "bob" << true;
}

void TestEnroll::completionAfterTheClaimEnded()
{
    QFETCH(QStringList, between);
    QFETCH(QString, signalId);
    QFETCH(bool, saved);

    const QString root = m_fixture.service().root();
    // Alice's finger has the same name as the one bob enrolls. If the service saved bob's template
    // under the current holder of the claim, this file would be overwritten and the snapshots
    // would differ.
    QVERIFY(FileTree::make(root, {QStringLiteral("alice/thumb=alice's own template")}));
    QVERIFY_SERVICE_STARTS(m_fixture);
    // Carol's enrollment leaves the library with a template to store, as a
    // real library has one when a completion comes.
    runClientSteps(m_fixture, {"enroll carol index", "report enroll 1 100", "carol-"});
    // A check that fails inside runClientSteps() ends only that helper, so the test has to ask for
    // the failure itself before it goes on.
    QVERIFY(!QTest::currentTestFailed());
    // Taken after carol's enrollment, so her files are in both snapshots and do not count as a
    // change.
    const QStringList before = FileTree::snapshot(root);

    runClientSteps(m_fixture, QStringList {"bob+", "enroll bob thumb"} + between);
    QVERIFY(!QTest::currentTestFailed());
    // Carol's completion has already been signalled; left in the recorder it would be taken for
    // bob's.
    m_fixture.recorder().clear();
    const int records = m_fixture.simulator().recordCount();
    // Bob's completion, after its request may have been cancelled.
    QVERIFY_SIMULATOR(m_fixture.simulator(), QStringLiteral("late enroll 1 100"));
    QVERIFY(m_fixture.recorder().waitForCount(1));

    const StatusRecorder::Status status = m_fixture.recorder().statuses().first();
    QCOMPARE(status.id, signalId);
    QCOMPARE(status.code, saved ? 0 : 1);
    QCOMPARE(status.msg, saved ? expected::emptyStatus : expected::enrollStatus(0, 0));
    const QStringList stored {"FpStoreTemplate", "FpRefreshTemplates"};
    QCOMPARE(m_fixture.simulator().callNamesAfter(records), saved ? stored : QStringList());
    const QStringList log = m_fixture.service().logLines();
    const QString logged = saved ? QStringLiteral("[FpStoreTemplate]  0")
                                 : expected::claimEndedWarning(QStringLiteral("bob"));
    // The last match is needed because carol's completion logged the same line earlier. What
    // follows it must be exactly one line: the store result, or the warning that bob's claim had
    // ended.
    QCOMPARE(
        log.mid(log.lastIndexOf(QStringLiteral("[Enroll]: complete.")) + 1), QStringList {logged});
    // Alice's template is hers still; bob's finger is only ever bob's.
    QStringList after = FileTree::snapshot(root);
    // Takes bob's template and his directory out of the second snapshot, so that what remains must
    // equal the first one. The entry is checked for bob's id before it is dropped, as a file in
    // the right place could still hold someone else's template.
    if (saved) {
        const QStringList bobs = after.filter(QRegularExpression(QStringLiteral("^bob/thumb=")));
        QCOMPARE(bobs.size(), 1);
        QVERIFY(bobs.first().contains(QStringLiteral("\nid=bob\n")));
        after.removeOne(bobs.first());
        after.removeOne(QStringLiteral("bob/"));
    }
    QCOMPARE(after, before);
}

// Crosses the result of the store call with whether a file appears, to show that neither alone is
// enough for a new finger.
void TestEnroll::libraryStoreResult_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("storeFile"); // the simulator's storefile mode
    QTest::addColumn<bool>("earlierFile"); // the finger was enrolled before
    QTest::addColumn<int>("code");

    // A save counts only with a result of at least 0 and the file in place.
    QTest::newRow("0, written") << 0 << "success" << false << 0;
    // A result of 0 is not believed by itself: no file is there afterwards, so the signal reports
    // code 1.
    QTest::newRow("0, nothing written") << 0 << "never" << false << 1;
    QTest::newRow("positive, written") << 7 << "always" << false << 0;
    QTest::newRow("positive, nothing written") << 7 << "never" << false << 1;
    // The reverse case: the file is there, but the negative result decides and the client gets
    // code 1.
    QTest::newRow("-1, written") << -1 << "always" << false << 1;
    QTest::newRow("-1, nothing written") << -1 << "never" << false << 1;
    QTest::newRow("-2, written") << -2 << "always" << false << 1;
    QTest::newRow("-2, nothing written") << -2 << "never" << false << 1;
    // Re-enrolling a finger: the old file stays, so the result alone decides.
    QTest::newRow("again, 0, old file stays") << 0 << "never" << true << 0;
    // Differs from the row above only in the result. The earlier file exists in both, so a check
    // for the file cannot tell them apart, and -1 has to give code 1.
    QTest::newRow("again, -1, old file stays") << -1 << "never" << true << 1;
}

void TestEnroll::libraryStoreResult()
{
    QFETCH(int, result);
    QFETCH(QString, storeFile);
    QFETCH(bool, earlierFile);
    QFETCH(int, code);

    const QString file = m_fixture.service().root() + QStringLiteral("/alice/thumb");
    const QByteArray earlier = "an earlier template";
    // Known bytes stand in for a template from an earlier enrollment. The QFile goes out of scope
    // with this block, which closes it and puts the content on disk before the service starts.
    if (earlierFile) {
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        QFile old(file);
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write(earlier) == earlier.size());
    }
    // The script sets what the library call returns and whether it writes a file. It goes in with
    // the start options, so it holds before the first request.
    QVERIFY_SERVICE_STARTS(m_fixture,
        ServiceProcess::Options::withScript(
            {QStringLiteral("return FpStoreTemplate %1").arg(result),
                QStringLiteral("storefile ") + storeFile}));
    QCOMPARE(
        replyOutcome(m_fixture.proxy().Enroll(QStringLiteral("alice"), QStringLiteral("thumb"))),
        QString());
    const int records = m_fixture.simulator().recordCount();
    QVERIFY_SIMULATOR(m_fixture.simulator(), QStringLiteral("report enroll 1 100"));
    QVERIFY(m_fixture.recorder().waitForCount(1));

    const StatusRecorder::Status status = m_fixture.recorder().statuses().first();
    QCOMPARE(status.id, QStringLiteral("alice"));
    QCOMPARE(status.code, code);
    QCOMPARE(status.msg, code == 0 ? expected::emptyStatus : expected::enrollStatus(0, 0));
    // The store and the refresh are made, and logged, as for any save.
    QCOMPARE(m_fixture.simulator().callNamesAfter(records),
        (QStringList {QStringLiteral("FpStoreTemplate"), QStringLiteral("FpRefreshTemplates")}));
    const QStringList log = m_fixture.service().logLines();
    // The result is logged just as the library gave it, for example 7 or -2. When the file is
    // missing after a result of 0 or more, no extra warning is expected, unlike in saveFailures(),
    // where the store call is never made.
    QCOMPARE(log.mid(log.indexOf(QStringLiteral("[Enroll]: complete."))),
        (QStringList {QStringLiteral("[Enroll]: complete."),
            QStringLiteral("[FpStoreTemplate]  %1").arg(result)}));
    // The service leaves the file as the library left it.
    QFile saved(file);
    // A file written along with a result of -1 stays, although the client is told the save failed.
    QCOMPARE(saved.exists(), storeFile != QLatin1String("never") || earlierFile);
    // The rows with an earlier file use the mode "never", so its bytes must come through
    // unchanged.
    if (earlierFile) {
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), earlier);
    }
}

// Enroll without a Claim takes the claim for its id: the state goes from 1 to 2. While alice holds
// it, bob is refused both for Enroll and for Claim, each with its own error.
void TestEnroll::implicitClaimAndRefusal()
{
    QVERIFY_SERVICE_STARTS(m_fixture);
    QCOMPARE(m_fixture.proxy().state(), 1);
    QCOMPARE(
        replyOutcome(m_fixture.proxy().Enroll(QStringLiteral("alice"), QStringLiteral("thumb"))),
        QString());
    QCOMPARE(m_fixture.proxy().state(), 2);
    QCOMPARE(replyOutcome(m_fixture.proxy().Enroll(QStringLiteral("bob"), QStringLiteral("index"))),
        expected::enrollForAnotherId);
    QCOMPARE(replyOutcome(m_fixture.proxy().Claim(QStringLiteral("bob"), true)),
        expected::claimHeldElsewhere);
    // No session was started by the implicit claim; the refusal called nothing.
    QCOMPARE(m_fixture.simulator().callNamesAfter(1),
        QStringList {QStringLiteral("FpAsyncEnrollFinger")});
    // The first line is skipped because it comes from starting up, before any request. A single
    // line after it shows that the refusals log nothing.
    QCOMPARE(m_fixture.service().logLines().mid(1),
        QStringList {QStringLiteral("[FpAsyncEnrollFinger]  0")});

    // A completion still saves under the claiming id.
    QVERIFY_SIMULATOR(m_fixture.simulator(), QStringLiteral("report enroll 1 100"));
    QVERIFY(m_fixture.recorder().waitForCount(1));
    QCOMPARE(m_fixture.recorder().statuses().first().id, QStringLiteral("alice"));
    QVERIFY(QFileInfo(m_fixture.service().root() + QStringLiteral("/alice/thumb")).isFile());
    QVERIFY(!QFileInfo::exists(m_fixture.service().root() + QStringLiteral("/bob")));
}

// Covers the two ways in which Enroll gives a normal reply although no capture runs: the library
// refuses the start, or the finger is empty.
void TestEnroll::emptyFingerStartsNothing()
{
    QVERIFY_SERVICE_STARTS(m_fixture,
        ServiceProcess::Options::withScript(
            QStringList {QStringLiteral("return FpAsyncEnrollFinger -9 0")}));
    // A failed start is only logged.
    for (int i = 0; i < 2; ++i) {
        // The scripted results are used up one per call: the first Enroll gets -9, the second 0.
        // Both replies are free of errors, so a client cannot see the failed start.
        QCOMPARE(replyOutcome(
                     m_fixture.proxy().Enroll(QStringLiteral("alice"), QStringLiteral("thumb"))),
            QString());
    }
    QCOMPARE(m_fixture.service().logLines().mid(1),
        (QStringList {QStringLiteral("[FpAsyncEnrollFinger]  -9"),
            QStringLiteral("[FpAsyncEnrollFinger]  0")}));
    // The count stays at 2, so the empty finger never reaches the library, yet the claim is kept,
    // as state 2 shows.
    QCOMPARE(replyOutcome(m_fixture.proxy().Enroll(QStringLiteral("alice"), QString())), QString());
    QCOMPARE(m_fixture.callCount(QStringLiteral("FpAsyncEnrollFinger")), 2);
    QCOMPARE(m_fixture.proxy().state(), 2);

    // With no finger recorded a progress report is signalled but asks for
    // no further capture.
    QVERIFY_SIMULATOR(m_fixture.simulator(), QStringLiteral("late enroll 3 10"));
    QVERIFY(m_fixture.recorder().waitForCount(1));
    QCOMPARE(m_fixture.recorder().statuses().first().code, 2);
    QCOMPARE(m_fixture.recorder().statuses().first().msg, expected::enrollStatus(0, 10));
    // That something did not happen can only be checked once the service is done with the report,
    // so the sync comes before the final counts.
    QVERIFY(m_fixture.sync());
    QCOMPARE(m_fixture.callCount(QStringLiteral("FpAsyncEnrollFinger")), 2);
    QCOMPARE(m_fixture.recorder().count(), 1);
}

// A second Enroll needs no stop in between. Both requests reach the library, but only the latest
// finger is remembered, so the completion is saved as "second" and no file "first" appears.
void TestEnroll::newEnrollReplacesFinger()
{
    QVERIFY_SERVICE_STARTS(m_fixture);
    QCOMPARE(
        replyOutcome(m_fixture.proxy().Enroll(QStringLiteral("alice"), QStringLiteral("first"))),
        QString());
    QCOMPARE(
        replyOutcome(m_fixture.proxy().Enroll(QStringLiteral("alice"), QStringLiteral("second"))),
        QString());
    QCOMPARE(m_fixture.callCount(QStringLiteral("FpAsyncEnrollFinger")), 2);
    QVERIFY_SIMULATOR(m_fixture.simulator(), QStringLiteral("report enroll 1 100"));
    QVERIFY(m_fixture.recorder().waitForCount(1));
    QCOMPARE(QDir(m_fixture.service().root() + QStringLiteral("/alice")).entryList(QDir::Files),
        QStringList {QStringLiteral("second")});
}

// Shows that a report is signalled whether or not its scan still runs, while a further capture is
// asked for only if it does. The two "running" rows are the counterpart: the same report does lead
// to a capture there, so its absence elsewhere means something.
void TestEnroll::lateReportsStartNothing_data()
{
    QTest::addColumn<QStringList>("before"); // client steps
    // A "late" report arrives even when the request it belongs to was cancelled or already
    // answered.
    QTest::addColumn<QString>("report"); // a late report after them
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("msg");
    QTest::addColumn<bool>("captures"); // the report asks the library for more

    const QString retryEnroll = expected::enrollStatus(5, 0);
    const QString retryVerify = expected::verifyStatus(4);
    const QStringList enrolling {"alice+", "enroll alice thumb"};
    const QStringList identifying {"alice+", "verify"};

    QTest::newRow("enrollment running")
        << enrolling << "late enroll 0 0" << 3 << retryEnroll << true;
    QTest::newRow("enrollment, after StopEnroll") << enrolling + QStringList {"stop enroll"}
                                                  << "late enroll 0 0" << 3 << retryEnroll << false;
    QTest::newRow("enrollment, progress after StopEnroll")
        << enrolling + QStringList {"stop enroll"} << "late enroll 3 40" << 2
        << expected::enrollStatus(0, 40) << false;
    // Both stops cancel every scan of the library.
    QTest::newRow("enrollment, after StopVerify") << enrolling + QStringList {"stop verify"}
                                                  << "late enroll 0 0" << 3 << retryEnroll << false;
    QTest::newRow("enrollment, after the release")
        << enrolling + QStringList {"alice-"} << "late enroll 105 0" << 3
        << expected::enrollStatus(2, 0) << false;
    // Claiming again under the same id does not revive the enrollment that the release ended.
    QTest::newRow("enrollment, after the release and a new claim")
        << enrolling + QStringList {"alice-", "alice+"} << "late enroll 0 0" << 3 << retryEnroll
        << false;
    // Result 2 ends the enrollment, so the progress report that follows is passed on to the client
    // but starts nothing.
    QTest::newRow("enrollment, after its last report")
        << enrolling + QStringList {"report enroll 2 0"} << "late enroll 3 10" << 2
        << expected::enrollStatus(0, 10) << false;

    QTest::newRow("identification running")
        << identifying << "late identify 0 0" << 3 << retryVerify << true;
    // Verify needs no claim, and none ends it.
    QTest::newRow("identification without a claim")
        << QStringList {"verify", "bob+", "bob-"} << "late identify 0 0" << 3 << retryVerify
        << true;
    QTest::newRow("identification, after StopVerify")
        << identifying + QStringList {"stop verify"} << "late identify 0 0" << 3 << retryVerify
        << false;
    QTest::newRow("identification, after StopEnroll")
        << identifying + QStringList {"stop enroll"} << "late identify 0 0" << 3 << retryVerify
        << false;
    // An identification begun under a claim ends with that claim, in contrast to the row above
    // that began without one.
    QTest::newRow("identification, after the release of its claim")
        << identifying + QStringList {"alice-"} << "late identify 3 0" << 3 << retryVerify << false;
    QTest::newRow("identification, after its result")
        << identifying + QStringList {"report identify 1 0"} << "late identify 0 0" << 3
        << retryVerify << false;
}

void TestEnroll::lateReportsStartNothing()
{
    QFETCH(QStringList, before);
    QFETCH(QString, report);
    QFETCH(int, code);
    QFETCH(QString, msg);
    QFETCH(bool, captures);

    QVERIFY_SERVICE_STARTS(m_fixture);
    runClientSteps(m_fixture, before);
    QVERIFY(!QTest::currentTestFailed());
    // Some of the steps deliver reports of their own, such as "report enroll 2 0", so signals and
    // calls from before the late report are left out from here on.
    m_fixture.recorder().clear();
    const int records = m_fixture.simulator().recordCount();
    QVERIFY_SIMULATOR(m_fixture.simulator(), report);
    QVERIFY(m_fixture.recorder().waitForCount(1));
    QVERIFY(m_fixture.sync());

    // The kind of report decides which signal has to carry it and which library function a restart
    // would call.
    const bool enroll = report.contains(QLatin1String(" enroll "));
    const StatusRecorder::Status status = m_fixture.recorder().statuses().first();
    QCOMPARE(
        status.signal, enroll ? QStringLiteral("EnrollStatus") : QStringLiteral("VerifyStatus"));
    QCOMPARE(status.code, code);
    QCOMPARE(status.msg, msg);
    QCOMPARE(m_fixture.recorder().count(), 1);
    const QString request = enroll ? QStringLiteral("FpAsyncEnrollFinger")
                                   : QStringLiteral("FpAsyncIdentifyFingerWithoutAccountinfo");
    QCOMPARE(m_fixture.simulator().callNamesAfter(records),
        captures ? QStringList {request} : QStringList());
}

// Checks that the service copes with a library that reports from within the very call that asks
// for a capture.
void TestEnroll::inlineReportsNest()
{
    // Each answer comes inside the library call that asked for it, so each
    // restart runs the handler again before the outer run has signalled.
    QVERIFY_SERVICE_STARTS(m_fixture,
        ServiceProcess::Options::withScript(
            QStringList {QStringLiteral("report enroll 3 10 inline"),
                QStringLiteral("report enroll 105 0 inline"),
                QStringLiteral("report enroll 1 100 inline")}));
    QCOMPARE(
        replyOutcome(m_fixture.proxy().Enroll(QStringLiteral("alice"), QStringLiteral("thumb"))),
        QString());
    QVERIFY(m_fixture.recorder().waitForCount(3));
    QList<int> codes;
    for (const StatusRecorder::Status &status : m_fixture.recorder().statuses())
        codes << status.code;
    // The innermost run signals first. Enroll is answered with progress 10, whose restart is
    // answered with 105, whose restart is answered with the completion. That one signals 0, then
    // the outer runs finish with 3 and 2, the reverse of the order in which the reports arrived.
    QCOMPARE(codes, (QList<int> {0, 3, 2}));
    QCOMPARE(m_fixture.recorder().statuses().at(1).msg, expected::enrollStatus(2, 0));
    QCOMPARE(m_fixture.recorder().statuses().at(2).msg, expected::enrollStatus(0, 10));
    QVERIFY(QFileInfo(m_fixture.service().root() + QStringLiteral("/alice/thumb")).isFile());

    const QList<SimulatorControl::Call> calls = m_fixture.simulator().calls();
    // Makes sure the reports really came inside the calls; delivered later, they would not test
    // the nesting at all.
    for (const SimulatorControl::Call &call : calls) {
        if (call.name == QLatin1String("@report"))
            QCOMPARE(call.args.last(), QByteArray("inline"));
    }
    // A call is recorded when it returns, not when it begins. The store and the refresh are
    // therefore listed first, though all three capture requests had begun before them.
    QCOMPARE(m_fixture.simulator().callNamesAfter(1),
        (QStringList {QStringLiteral("FpStoreTemplate"), QStringLiteral("FpRefreshTemplates"),
            QStringLiteral("FpAsyncEnrollFinger"), QStringLiteral("FpAsyncEnrollFinger"),
            QStringLiteral("FpAsyncEnrollFinger")}));
}

void TestEnroll::simulatedFingerEndToEnd()
{
    QVERIFY_SERVICE_STARTS(m_fixture);
    QCOMPARE(replyOutcome(m_fixture.proxy().Claim(QStringLiteral("alice"), true)), QString());
    QCOMPARE(
        replyOutcome(m_fixture.proxy().Enroll(QStringLiteral("alice"), QStringLiteral("thumb"))),
        QString());
    // Each touch answers the capture the service asked for after the last
    // report, so the next touch waits for that report's signal.
    auto touch = [this](const QString &finger) {
        // Counts the signals before the touch, so it waits for exactly one more, whatever is in
        // the recorder already. It returns a bool because QVERIFY leaves with a plain return,
        // which a function that gives a value cannot use; the callers check it.
        const int seen = m_fixture.recorder().count();
        return m_fixture.simulator().ok(QStringLiteral("touch ") + finger)
            && m_fixture.recorder().waitForCount(seen + 1);
    };
    // A poor capture does not count; five good touches enroll.
    QVERIFY(touch(QStringLiteral("alice-thumb poor")));
    for (int i = 0; i < 5; ++i)
        QVERIFY(touch(QStringLiteral("alice-thumb")));
    QList<int> codes;
    QStringList texts;
    for (const StatusRecorder::Status &status : m_fixture.recorder().statuses()) {
        codes << status.code;
        texts << status.msg;
    }
    // The poor touch gives 3 and adds nothing. Each good one adds 20, so four of them report 20,
    // 40, 60 and 80, and the fifth completes the enrollment with 0.
    QCOMPARE(codes, (QList<int> {3, 2, 2, 2, 2, 0}));
    QCOMPARE(texts.mid(1, 4),
        (QStringList {expected::enrollStatus(0, 20), expected::enrollStatus(0, 40),
            expected::enrollStatus(0, 60), expected::enrollStatus(0, 80)}));
    QCOMPARE(replyOutcome(m_fixture.proxy().ListFingers(QStringLiteral("alice"))), QString());
    QCOMPARE(m_fixture.proxy().ListFingers(QStringLiteral("alice")).value(), QStringList {"thumb"});

    // Starts an identification, plays the touches, which are separated by commas, and gives the
    // code of the last signal. It gives -1 if the request or a touch fails, a value that none of
    // the comparisons below expects. The recorder is cleared first, so signals of an earlier run
    // cannot be mistaken for this one's.
    auto identify = [&](const QString &touches) {
        m_fixture.recorder().clear();
        if (replyOutcome(m_fixture.proxy().Verify(QString())) != QString())
            return -1;
        for (const QString &finger : touches.split(QLatin1Char(','))) {
            if (!touch(finger))
                return -1;
        }
        return m_fixture.recorder().statuses().last().code;
    };
    QCOMPARE(identify(QStringLiteral("alice-thumb")), 0);
    QCOMPARE(identify(QStringLiteral("bob-index")), 1);
    QCOMPARE(identify(QStringLiteral("alice-thumb poor,alice-thumb")), 0);
    // Reads the signals of the identification just made, so it has to stay ahead of the next
    // identify(), which clears them. The poor touch gave 3 and the scan went on to the match.
    QCOMPARE(m_fixture.recorder().statuses().first().code, 3);

    // Deleting the template and reloading makes the finger unknown.
    QCOMPARE(replyOutcome(
                 m_fixture.proxy().DeleteFinger(QStringLiteral("alice"), QStringLiteral("thumb"))),
        QString());
    // The same touch was recognized with code 0 before the deletion.
    QCOMPARE(identify(QStringLiteral("alice-thumb")), 1);
}

void TestEnroll::logUnderLoggingSetups_data()
{
    addLoggingSetupRows();
}

// Compares the complete log of an enrollment, message by message, under each logging setup, with
// progress, types and results at the limits of their ranges.
void TestEnroll::logUnderLoggingSetups()
{
    ServiceProcess::Options options = loggingSetupOptions();
    // Results of every sign for the next captures, so that the logged
    // numbers vary; the last one repeats.
    options.simulatorScript
        = QStringList {"return FpAsyncEnrollFinger 0 -5 2147483647 -2147483648 1 0"};
    QVERIFY_SERVICE_STARTS(m_fixture, options);
    // Uses up the first scripted result, 0. The restarts in the steps below take the others in
    // turn: -5, 2147483647, -2147483648, 1 and then 0 for the rest. Adding, removing or moving a
    // step that restarts shifts the numbers expected after it.
    QCOMPARE(replyOutcome(m_fixture.proxy().Enroll("alice", "thumb")), QString());

    const auto info = LoggedMessage::info;
    // The numbers are qint64 because both INT_MIN and UINT_MAX have to fit. The type comes first
    // here, but last in the simulator's command: "late enroll 3 255 type=255" is dump(255, 3,
    // 255).
    const auto dump = [](int type, qint64 result, qint64 value, const QString &text) {
        return LoggedMessage::debug(expected::requestDump(
            QString::number(type), QString::number(result), QString::number(value), text));
    };
    // For reports sent without a text. Where there is one, the length counts bytes before
    // escaping: the quoted word with its quotes is 8, the space 1, "and" 3, the backslash 1,
    // "back" 4, the control byte 1 and the two bytes of the last letter 2, which makes 20.
    const QString noText = expected::accountText({}, 0);
    const QString begin = "----- begin -----";
    const QString type = "[Type] Enroll";
    // A step holds the simulator's command, the id, code and text of the signal, and the log lines
    // it must cause. The steps build on each other within one service run: result 2 ends the
    // enrollment, so the completion after it shows that a save does not need a running one, and
    // after the release the last report carries an empty id.
    const QList<LoggedStep> steps = {
        {"late enroll 3 0", "alice", 2, expected::enrollStatus(0, 0),
            {info(begin), dump(0, 3, 0, noText), info(type), info("[FpAsyncEnrollFinger]  -5")}},
        {"late enroll 3 40", "alice", 2, expected::enrollStatus(0, 40),
            {info(begin), dump(0, 3, 40, noText), info(type),
                info("[FpAsyncEnrollFinger]  2147483647")}},
        {"late enroll 3 255 type=255", "alice", 2, expected::enrollStatus(0, 255),
            {info(begin), dump(255, 3, 255, noText), info(type),
                info("[FpAsyncEnrollFinger]  -2147483648")}},
        {"late enroll 3 256", "alice", 2, expected::enrollStatus(0, 0),
            {info(begin), dump(0, 3, 256, noText), info(type), info("[FpAsyncEnrollFinger]  1")}},
        // 74565 is 0x12345: the signal carries its low byte, 0x45.
        {"late enroll 3 74565 text=\"quoted\"\\sand\\\\back\\x01\\xc3\\xa9", "alice", 2,
            expected::enrollStatus(0, 69),
            {info(begin),
                dump(0, 3, 74565,
                    expected::accountText("\\\"quoted\\\" and\\\\back\\x01\\xC3\\xA9", 20)),
                info(type), info("[FpAsyncEnrollFinger]  0")}},
        {"late enroll 105 9", "alice", 3, expected::enrollStatus(2, 0),
            {info(begin), dump(0, 105, 9, noText), info(type), info("[FpAsyncEnrollFinger]  0")}},
        {"late enroll 0 7", "alice", 3, expected::enrollStatus(5, 0),
            {info(begin), dump(0, 0, 7, noText), info(type), info("[FpAsyncEnrollFinger]  0")}},
        {"late enroll -1 7 type=7", "alice", 3, expected::enrollStatus(5, 0),
            {info(begin), dump(7, -1, 7, noText), info(type), info("[FpAsyncEnrollFinger]  0")}},
        {"late enroll -2147483648 0", "alice", 3, expected::enrollStatus(5, 0),
            {info(begin), dump(0, INT_MIN, 0, noText), info(type),
                info("[FpAsyncEnrollFinger]  0")}},
        {"late enroll 2147483647 4294967295", "alice", 3, expected::enrollStatus(5, 0),
            {info(begin), dump(0, INT_MAX, UINT_MAX, noText), info(type),
                info("[FpAsyncEnrollFinger]  0")}},
        // The enrollment ends: no next capture.
        {"late enroll 2 50", "alice", 1, expected::enrollStatus(0, 0),
            {info(begin), dump(0, 2, 50, noText), info(type)}},
        // Answers the capture requested last, and completes the enrollment.
        {"report enroll 1 100", "alice", 0, expected::emptyStatus,
            {info(begin), dump(0, 1, 100, noText), info(type), info("[Enroll]: complete."),
                info("[FpStoreTemplate]  0")}},
        {"release", "alice", -1, {}, {info("[FpStopSession] 0")}},
        // The release ended the enrollment: a late report asks for no capture.
        {"late enroll 3 40", "", 2, expected::enrollStatus(0, 40),
            {info(begin), dump(0, 3, 40, noText), info(type)}},
    };

    // Logged before the first step: starting up, then the capture asked for by the Enroll above.
    const QList<LoggedMessage> before {info("[FpInit]  0"), info("[FpAsyncEnrollFinger]  0")};
    checkLoggedSteps(m_fixture, "EnrollStatus", before, steps);
}

// Creates main() with a QCoreApplication, so the tests run without a display. The include below it
// is needed because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestEnroll)
#include "tst_enroll.moc"
