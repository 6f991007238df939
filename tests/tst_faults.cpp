// Faults: a full and a read-only template file system, an id directory
// replaced between calls, a library that fails every call, reports from
// several library threads while calls run, reports after the claim was
// released, and a client that leaves in the middle of an enrollment. Each
// gets the replies and log lines the service defines, the daemon keeps
// answering (the harness fails a test whose daemon ended), and the templates
// saved before are there byte for byte.
#include "expectedtexts.h"
#include "filetree.h"
#include "replyoutcome.h"
#include "servicefixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <memory>
#include <thread>

namespace {

using Proxy = ServiceFixture::Proxy;

// Templates saved before each fault, in the simulated library's format.
const QStringList earlier {
    QStringLiteral("alice/thumb=goodix-sim-template 1\nfinger=alice-thumb\nid=alice\n"),
    QStringLiteral("alice/index=goodix-sim-template 1\nfinger=alice-index\nid=alice\n"),
    QStringLiteral("bob/ring=goodix-sim-template 1\nfinger=bob-ring\nid=bob\n"),
};

// Every earlier template, byte for byte, in `root`.
QStringList missingTemplates(const QString &root)
{
    QStringList missing;
    for (const QString &entry : earlier) {
        const int equals = entry.indexOf(QLatin1Char('='));
        QFile file(root + QLatin1Char('/') + entry.left(equals));
        if (!file.open(QIODevice::ReadOnly) || file.readAll() != entry.mid(equals + 1).toUtf8())
            missing << entry.left(equals);
    }
    return missing;
}

} // namespace

class TestFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void brokenFileSystem_data();
    void brokenFileSystem();
    void idDirectoryReplaced_data();
    void idDirectoryReplaced();
    void libraryFailsEveryCall();
    void burstsFromThreadsWhileCallsRun();
    void reportsAfterRelease();
    void clientLeavesDuringEnrollment();

private:
    // Completes an enrollment through a queued report; its EnrollStatus.
    StatusRecorder::Status complete();
    // The root as the daemon sees it (a mount in its namespace shows here).
    QString daemonRoot() { return m_fixture.service().varLib() + QStringLiteral("/goodix"); }

    ServiceFixture m_fixture;
};

void TestFaults::initTestCase()
{
    QVERIFY2(m_fixture.startBus(), qPrintable(m_fixture.errorString()));
}

void TestFaults::init()
{
    QVERIFY(FileTree::make(m_fixture.service().root(), earlier));
}

void TestFaults::cleanup()
{
    m_fixture.stop();
}

StatusRecorder::Status TestFaults::complete()
{
    const int seen = m_fixture.recorder().count();
    if (!m_fixture.simulator().ok(QStringLiteral("report enroll 1 100"))
        || !m_fixture.recorder().waitForCount(seen + 1))
        return {};
    return m_fixture.recorder().statuses().at(seen);
}

void TestFaults::brokenFileSystem_data()
{
    QTest::addColumn<QString>("fault");
    // The root is swapped for a copy on a tmpfs of 64 KiB and 32 inodes,
    // filled up, or remounted read-only, inside the daemon's namespace.
    const QString full = QStringLiteral(
        "mkdir /var/lib/full && mount -t tmpfs -o size=64k,nr_inodes=32 goodix-full /var/lib/full"
        " && cp -a /var/lib/goodix/. /var/lib/full/ && mount --bind /var/lib/full /var/lib/goodix"
        " && { i=0; while touch /var/lib/goodix/.fill$i 2>/dev/null; do i=$((i+1)); done; }"
        " && { dd if=/dev/zero of=/var/lib/goodix/.fill0 bs=4k 2>/dev/null; true; }");
    const QString readOnly
        = QStringLiteral("mount -o remount,bind,ro /var/lib/goodix /var/lib/goodix");
    QTest::newRow("full") << full;
    QTest::newRow("read-only") << readOnly;
}

void TestFaults::brokenFileSystem()
{
    QFETCH(QString, fault);
    QVERIFY_SERVICE_STARTS(m_fixture);
    QCOMPARE(
        m_fixture.service().runInNamespace({QStringLiteral("sh"), QStringLiteral("-c"), fault}), 0);
    QCOMPARE(missingTemplates(daemonRoot()), QStringList());
    const QStringList before = FileTree::snapshot(daemonRoot());
    const QString alice = QStringLiteral("alice");

    // A new finger in an existing id directory: the library cannot write it,
    // so the enrollment ended without a template.
    QCOMPARE(replyOutcome(m_fixture.proxy().Enroll(alice, QStringLiteral("new"))), QString());
    const StatusRecorder::Status saved = complete();
    QCOMPARE(saved.code, 1);
    QCOMPARE(saved.msg, expected::enrollStatus(0, 0));
    QVERIFY(m_fixture.service().logLines().contains(QStringLiteral("[FpStoreTemplate]  -1")));
    QVERIFY(!QFileInfo::exists(daemonRoot() + QStringLiteral("/alice/new")));

    // A new id: its directory cannot be made.
    QCOMPARE(replyOutcome(m_fixture.proxy().Claim(alice, false)), QString());
    QCOMPARE(
        replyOutcome(m_fixture.proxy().Enroll(QStringLiteral("carol"), QStringLiteral("thumb"))),
        QString());
    const StatusRecorder::Status created = complete();
    QCOMPARE(created.code, 1);
    QCOMPARE(created.msg, expected::enrollStatus(0, 0));
    QVERIFY(
        m_fixture.service().logLines().contains(expected::saveWarning(QStringLiteral("carol"))));

    // Managing fingers: listing works; what needs a write fails on a
    // read-only file system and works on a full one (no new space needed).
    const bool readOnly
        = QString::fromLatin1(QTest::currentDataTag()) == QLatin1String("read-only");
    QCOMPARE(m_fixture.proxy().ListFingers(alice).value(),
        (QStringList {QStringLiteral("index"), QStringLiteral("thumb")}));
    QCOMPARE(replyOutcome(m_fixture.proxy().RenameFinger(
                 QStringLiteral("bob"), QStringLiteral("ring"), QStringLiteral("renamed"))),
        readOnly ? expected::renameFailed : QString());
    if (readOnly) {
        QCOMPARE(replyOutcome(m_fixture.proxy().DeleteFinger(alice, QStringLiteral("index"))),
            expected::deleteFingerFailed);
        QCOMPARE(
            replyOutcome(m_fixture.proxy().DeleteAllFingers(alice)), expected::deleteAllFailed);
        QCOMPARE(FileTree::snapshot(daemonRoot()), before);
    } else {
        QVERIFY(QFileInfo::exists(daemonRoot() + QStringLiteral("/bob/renamed")));
        QCOMPARE(replyOutcome(m_fixture.proxy().RenameFinger(
                     QStringLiteral("bob"), QStringLiteral("renamed"), QStringLiteral("ring"))),
            QString());
    }
    QCOMPARE(missingTemplates(daemonRoot()), QStringList());
}

void TestFaults::idDirectoryReplaced_data()
{
    QTest::addColumn<QString>("replacement"); // what takes alice's place: "file", "link ..."
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("savedAt"); // relative to the root's folder, "" for nowhere

    QTest::newRow("regular file") << "file" << 1 << "";
    QTest::newRow("link to a directory") << "link elsewhere" << 0 << "elsewhere/new";
    QTest::newRow("link to a file") << "link elsewhere-file" << 1 << "";
    QTest::newRow("dangling link") << "link missing" << 1 << "";
}

void TestFaults::idDirectoryReplaced()
{
    QFETCH(QString, replacement);
    QFETCH(int, code);
    QFETCH(QString, savedAt);
    const QString folder = QFileInfo(m_fixture.service().root()).path();
    QVERIFY(
        FileTree::make(folder, {QStringLiteral("elsewhere/"), QStringLiteral("elsewhere-file=F")}));
    QVERIFY_SERVICE_STARTS(m_fixture);
    QCOMPARE(replyOutcome(m_fixture.proxy().Claim(QStringLiteral("alice"), true)), QString());
    QCOMPARE(replyOutcome(m_fixture.proxy().Enroll(QStringLiteral("alice"), QStringLiteral("new"))),
        QString());

    // Between the calls and the completion: the directory is moved aside
    // (its templates kept) and something else takes its name.
    const QString alice = m_fixture.service().root() + QStringLiteral("/alice");
    QVERIFY(QDir().rename(alice, m_fixture.service().root() + QStringLiteral("/alice-moved")));
    if (replacement == QLatin1String("file")) {
        QVERIFY(
            FileTree::make(m_fixture.service().root(), {QStringLiteral("alice=not a directory")}));
    } else {
        QVERIFY(QFile::link(
            folder + QLatin1Char('/') + replacement.section(QLatin1Char(' '), 1), alice));
    }
    const QMap<QString, QString> before = FileTree::entries(folder);

    const StatusRecorder::Status status = complete();
    QCOMPARE(status.id, QStringLiteral("alice"));
    QCOMPARE(status.code, code);
    const QStringList log = m_fixture.service().logLines();
    QCOMPARE(log.contains(expected::saveWarning(QStringLiteral("alice"))), code != 0);
    QCOMPARE(log.contains(QStringLiteral("[FpStoreTemplate]  0")), code == 0);

    // Nothing else changed (the log and the call record are the harness's
    // own); the templates moved aside are as they were saved.
    QMap<QString, QString> after = FileTree::entries(folder);
    if (!savedAt.isEmpty())
        QVERIFY2(after.take(savedAt).startsWith(QLatin1Char('=')), qPrintable(savedAt));
    for (const QString &changing : {QStringLiteral("log"), QStringLiteral("sim/calls")})
        QVERIFY(after.remove(changing) == 1);
    QMap<QString, QString> unchanged = before;
    unchanged.remove(QStringLiteral("log"));
    unchanged.remove(QStringLiteral("sim/calls"));
    QCOMPARE(after, unchanged);
    QDir(m_fixture.service().root()).remove(QStringLiteral("alice"));
    QVERIFY(QDir().rename(m_fixture.service().root() + QStringLiteral("/alice-moved"), alice));
    QCOMPARE(missingTemplates(m_fixture.service().root()), QStringList());
}

void TestFaults::libraryFailsEveryCall()
{
    const QStringList functions {QStringLiteral("FpInit"), QStringLiteral("FpExit"),
        QStringLiteral("FpStartSession"), QStringLiteral("FpS3StartSession"),
        QStringLiteral("FpStopSession"), QStringLiteral("FpGetVersion"),
        QStringLiteral("FpAsyncEnrollFinger"),
        QStringLiteral("FpAsyncIdentifyFingerWithoutAccountinfo"), QStringLiteral("FpScanCancel"),
        QStringLiteral("FpStoreTemplate"), QStringLiteral("FpRefreshTemplates")};
    QStringList script;
    for (const QString &function : functions)
        script << QStringLiteral("return %1 -1").arg(function);
    QVERIFY_SERVICE_STARTS(m_fixture, ServiceProcess::Options::withScript(script));
    const QString alice = QStringLiteral("alice");

    // Every method still answers as it defines; the library's failures are
    // only logged.
    QCOMPARE(replyOutcome(m_fixture.proxy().Claim(alice, true)), QString());
    QCOMPARE(replyOutcome(m_fixture.proxy().Enroll(alice, QStringLiteral("new"))), QString());
    QCOMPARE(replyOutcome(m_fixture.proxy().StopEnroll()), QString());
    QCOMPARE(replyOutcome(m_fixture.proxy().Verify(QString())), QString());
    QCOMPARE(replyOutcome(m_fixture.proxy().StopVerify()), QString());
    QCOMPARE(m_fixture.proxy().ListFingers(alice).value(),
        (QStringList {QStringLiteral("index"), QStringLiteral("thumb")}));
    QCOMPARE(replyOutcome(m_fixture.proxy().RenameFinger(
                 alice, QStringLiteral("index"), QStringLiteral("ring"))),
        QString());
    QCOMPARE(replyOutcome(m_fixture.proxy().RenameFinger(
                 alice, QStringLiteral("ring"), QStringLiteral("index"))),
        QString());
    QCOMPARE(replyOutcome(m_fixture.proxy().Claim(alice, false)), QString());
    QCOMPARE(m_fixture.proxy().state(), 1);

    const QStringList log = m_fixture.service().logLines();
    QCOMPARE(log.first(), QStringLiteral("[FpInit]  -1"));
    // Four session starts, each failing both ways and restarting the library.
    QCOMPARE(log.count(QStringLiteral("[FpStartSession]  -1")), 4);
    QCOMPARE(log.count(QStringLiteral("start session failed, restarting...  -1")), 4);
    QCOMPARE(log.count(QStringLiteral("[FpInit]  -1")), 5);
    QVERIFY(log.contains(QStringLiteral("[FpAsyncEnrollFinger]  -1")));
    QCOMPARE(log.last(), QStringLiteral("[FpStopSession] -1"));
    // A failed request leaves the library without a callback: nothing can report.
    QVERIFY(m_fixture.simulator()
                .command(QStringLiteral("late enroll 1 100"))
                .startsWith(QLatin1String("error no enroll callback")));
    QCOMPARE(m_fixture.recorder().count(), 0);
    QCOMPARE(missingTemplates(m_fixture.service().root()), QStringList());
}

void TestFaults::burstsFromThreadsWhileCallsRun()
{
    QVERIFY_SERVICE_STARTS(m_fixture);
    const QString alice = QStringLiteral("alice");
    QCOMPARE(replyOutcome(m_fixture.proxy().Enroll(alice, QStringLiteral("new"))), QString());
    QCOMPARE(replyOutcome(m_fixture.proxy().Verify(QString())), QString());
    // 200 progress reports from 8 threads, 200 non-matches from 4, while
    // this thread keeps calling.
    const int count = 200;
    QString enrollReply;
    QString identifyReply;
    std::thread enrollBurst([&] {
        enrollReply = m_fixture.simulator().command(
            QStringLiteral("burst enroll %1 3 0 threads=8").arg(count));
    });
    std::thread identifyBurst([&] {
        identifyReply = m_fixture.simulator().command(
            QStringLiteral("burst identify %1 1 0 threads=4").arg(count));
    });
    int answered = 0;
    for (int i = 0; i < 300; ++i) {
        const QString outcome = i % 3 == 0 ? replyOutcome(m_fixture.proxy().ListFingers(alice))
            : i % 3 == 1                   ? replyOutcome(m_fixture.proxy().Claim(alice, true))
                                           : replyOutcome(m_fixture.proxy().Verify(QString()));
        if (outcome.isEmpty())
            ++answered;
    }
    enrollBurst.join();
    identifyBurst.join();
    QCOMPARE(answered, 300);
    QCOMPARE(enrollReply, QStringLiteral("ok"));
    QCOMPARE(identifyReply, QStringLiteral("ok"));

    // Every report signalled once.
    QVERIFY(m_fixture.recorder().waitForCount(2 * count, 30000));
    QCOMPARE(replyOutcome(m_fixture.proxy().ListFingers(alice)), QString());
    QCOMPARE(m_fixture.recorder().count(), 2 * count);
    QMap<int, int> progress;
    int nonMatches = 0;
    for (const StatusRecorder::Status &status : m_fixture.recorder().statuses()) {
        if (status.signal == QLatin1String("EnrollStatus")) {
            QCOMPARE(status.code, 2);
            ++progress[status.msg.section(QLatin1Char(':'), 1, 1)
                           .section(QLatin1Char(','), 0, 0)
                           .trimmed()
                           .toInt()];
        } else if (status.code == 1) {
            ++nonMatches;
        }
    }
    QCOMPARE(nonMatches, count);
    QCOMPARE(progress.size(), count);
    QCOMPARE(progress.firstKey(), 0);
    QCOMPARE(progress.lastKey(), count - 1);
    QCOMPARE(missingTemplates(m_fixture.service().root()), QStringList());
}

void TestFaults::reportsAfterRelease()
{
    QVERIFY_SERVICE_STARTS(m_fixture);
    const QString alice = QStringLiteral("alice");
    QCOMPARE(replyOutcome(m_fixture.proxy().Claim(alice, true)), QString());
    QCOMPARE(replyOutcome(m_fixture.proxy().Enroll(alice, QStringLiteral("new"))), QString());
    QCOMPARE(replyOutcome(m_fixture.proxy().Verify(QString())), QString());
    QCOMPARE(replyOutcome(m_fixture.proxy().Claim(alice, false)), QString());

    // Signalled with the empty id, starting no capture; a completion saves
    // nothing.
    QVERIFY_SIMULATOR(m_fixture.simulator(), QStringLiteral("late enroll 3 40"));
    QVERIFY_SIMULATOR(m_fixture.simulator(), QStringLiteral("late identify 2 0"));
    QVERIFY_SIMULATOR(m_fixture.simulator(), QStringLiteral("late enroll 1 100"));
    QVERIFY(m_fixture.recorder().waitForCount(3));
    QList<int> codes;
    for (const StatusRecorder::Status &status : m_fixture.recorder().statuses()) {
        QCOMPARE(status.id, QString());
        codes << status.code;
    }
    QCOMPARE(codes, (QList<int> {2, 0, 1}));
    QVERIFY(m_fixture.service().logLines().contains(expected::claimEndedWarning(alice)));
    QVERIFY(!QFileInfo::exists(m_fixture.service().root() + QStringLiteral("/alice/new")));
    QCOMPARE(m_fixture.proxy().state(), 1);
    QCOMPARE(missingTemplates(m_fixture.service().root()), QStringList());
}

void TestFaults::clientLeavesDuringEnrollment()
{
    QVERIFY_SERVICE_STARTS(m_fixture);
    {
        QDBusConnection leaver = m_fixture.bus().connect(QStringLiteral("leaver"));
        const auto proxy = m_fixture.proxyOn(leaver);
        QCOMPARE(replyOutcome(proxy->Enroll(QStringLiteral("carol"), QStringLiteral("thumb"))),
            QString());
        QVERIFY_SIMULATOR(m_fixture.simulator(), QStringLiteral("report enroll 3 20"));
        QVERIFY(m_fixture.recorder().waitForCount(1));
        // Gone with a call still unanswered.
        proxy->ListFingers(QStringLiteral("carol"));
    }
    m_fixture.bus().disconnect(QStringLiteral("leaver"));

    // The enrollment goes on and completes; other clients are served.
    QVERIFY_SIMULATOR(m_fixture.simulator(), QStringLiteral("report enroll 3 60"));
    QVERIFY(m_fixture.recorder().waitForCount(2));
    const StatusRecorder::Status done = complete();
    QCOMPARE(done.id, QStringLiteral("carol"));
    QCOMPARE(done.code, 0);
    QCOMPARE(m_fixture.recorder().count(), 3);
    QCOMPARE(m_fixture.proxy().ListFingers(QStringLiteral("carol")).value(),
        QStringList {QStringLiteral("thumb")});
    QCOMPARE(m_fixture.proxy().state(), 2);
    QCOMPARE(replyOutcome(m_fixture.proxy().Claim(QStringLiteral("carol"), false)), QString());
    QCOMPARE(missingTemplates(m_fixture.service().root()), QStringList());
}

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
