// Enrollment and identification over the bus: every report's code and text,
// the restarts, saving templates, and the simulated finger end to end.
#include "goodixinterface.h"
#include "replyoutcome.h"
#include "serviceprocess.h"
#include "simulatorcontrol.h"
#include "statusrecorder.h"
#include "testbus.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <QRegularExpression>

#include <climits>
#include <memory>
#include <sys/stat.h>

namespace {

using Proxy = OrgTarnelAuthenticateFingerprintGoodixInterface;

const QString emptyObject = QStringLiteral("{\n}\n");

QString enrollText(int subcode, int progress)
{
    return QStringLiteral("{\n    \"progress\": %1,\n    \"subcode\": %2\n}\n")
        .arg(progress)
        .arg(subcode);
}

QString verifyText(int subcode)
{
    return QStringLiteral("{\n    \"subcode\": %1\n}\n").arg(subcode);
}

QString warning(const QString &idDirectory)
{
    return QStringLiteral("\"[FpStoreTemplate] create %1 failed!\"").arg(idDirectory);
}

// Every entry below a folder with its type and contents.
QStringList snapshot(const QString &path, const QString &prefix = QString())
{
    QStringList entries;
    const QFileInfoList infos = QDir(path).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &info : infos) {
        const QString name = prefix + info.fileName();
        if (info.isSymLink()) {
            entries << name + QStringLiteral(" -> ") + info.symLinkTarget();
        } else if (info.isDir()) {
            entries << name + QLatin1Char('/');
            entries << snapshot(info.filePath(), name + QLatin1Char('/'));
        } else if (info.isFile()) {
            QFile file(info.filePath());
            file.open(QIODevice::ReadOnly);
            entries << name + QLatin1Char('=') + QString::fromUtf8(file.readAll().toHex());
        } else {
            entries << name + QLatin1Char('?');
        }
    }
    return entries;
}

} // namespace

class TestEnroll : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void statusTable_data();
    void statusTable();
    void completionSavesTemplate();
    void secondEnrollmentAndLinkedIdDirectory();
    void saveFailures_data();
    void saveFailures();
    void libraryStoreResult_data();
    void libraryStoreResult();
    void implicitClaimAndRefusal();
    void emptyFingerStartsNothing();
    void newEnrollReplacesFinger();
    void reportsAfterStopAreStillHandled();
    void inlineReportsNest();
    void reportWithoutClaimHasEmptyId();
    void simulatedFingerEndToEnd();

private:
    bool startService(const ServiceProcess::Options &options = ServiceProcess::Options());
    int count(const QString &call) const;
    // A method round trip: every report queued before it has been handled.
    void sync();

    TestBus m_bus;
    std::unique_ptr<ServiceProcess> m_service;
    std::unique_ptr<SimulatorControl> m_simulator;
    std::unique_ptr<Proxy> m_proxy;
    std::unique_ptr<StatusRecorder> m_recorder;
};

void TestEnroll::initTestCase()
{
    QVERIFY2(m_bus.start(), qPrintable(m_bus.errorString()));
}

void TestEnroll::init()
{
    m_service = std::make_unique<ServiceProcess>(m_bus);
}

void TestEnroll::cleanup()
{
    m_recorder.reset();
    m_proxy.reset();
    m_simulator.reset();
    m_service.reset();
}

bool TestEnroll::startService(const ServiceProcess::Options &options)
{
    if (!m_service->start(options)) {
        qWarning("%s", qPrintable(m_service->errorString()));
        return false;
    }
    m_simulator = std::make_unique<SimulatorControl>(m_service->simulatorDir());
    m_proxy = std::make_unique<Proxy>(
        ServiceProcess::serviceName, ServiceProcess::objectPath, m_bus.connection());
    m_recorder = std::make_unique<StatusRecorder>(m_bus.connection());
    return true;
}

int TestEnroll::count(const QString &call) const
{
    return m_simulator->callNames().count(call);
}

void TestEnroll::sync()
{
    QCOMPARE(replyOutcome(m_proxy->ListFingers(QStringLiteral("sync"))), QString());
}

void TestEnroll::statusTable_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("result");
    QTest::addColumn<uint>("value");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("msg");
    QTest::addColumn<bool>("restarts");

    const QString e = QStringLiteral("enroll");
    const QString v = QStringLiteral("identify");
    QTest::newRow("enroll 1 complete") << e << 1 << 100u << 0 << emptyObject << false;
    QTest::newRow("enroll 2 ended") << e << 2 << 50u << 1 << enrollText(0, 0) << false;
    QTest::newRow("enroll 3 progress 40") << e << 3 << 40u << 2 << enrollText(0, 40) << true;
    QTest::newRow("enroll 3 progress 100") << e << 3 << 100u << 2 << enrollText(0, 100) << true;
    QTest::newRow("enroll 3 progress 300 sent as 44")
        << e << 3 << 300u << 2 << enrollText(0, 44) << true;
    QTest::newRow("enroll 105") << e << 105 << 9u << 3 << enrollText(2, 0) << true;
    for (int result : {0, 4, 104, 106, -1, INT_MIN, INT_MAX})
        QTest::addRow("enroll %d", result) << e << result << 7u << 3 << enrollText(5, 0) << true;

    QTest::newRow("identify 2 match") << v << 2 << 3u << 0 << emptyObject << false;
    QTest::newRow("identify 104 match") << v << 104 << 0u << 0 << emptyObject << false;
    QTest::newRow("identify 1 no match") << v << 1 << 0u << 1 << verifyText(2) << false;
    for (int result : {0, 3, 103, 105, -1, INT_MIN})
        QTest::addRow("identify %d", result) << v << result << 0u << 3 << verifyText(4) << true;
}

void TestEnroll::statusTable()
{
    QFETCH(QString, kind);
    QFETCH(int, result);
    QFETCH(uint, value);
    QFETCH(int, code);
    QFETCH(QString, msg);
    QFETCH(bool, restarts);

    QVERIFY(startService());
    const bool enroll = kind == QLatin1String("enroll");
    const QString start = enroll ? QStringLiteral("FpAsyncEnrollFinger")
                                 : QStringLiteral("FpAsyncIdentifyFingerWithoutAccountinfo");
    if (enroll) {
        QCOMPARE(replyOutcome(m_proxy->Enroll(QStringLiteral("alice"), QStringLiteral("thumb"))),
            QString());
    } else {
        QCOMPARE(replyOutcome(m_proxy->Claim(QStringLiteral("alice"), true)), QString());
        QCOMPARE(replyOutcome(m_proxy->Verify(QStringLiteral("thumb"))), QString());
    }
    QCOMPARE(count(start), 1);

    QVERIFY_SIMULATOR(
        *m_simulator, QStringLiteral("report %1 %2 %3").arg(kind).arg(result).arg(value));
    QVERIFY(m_recorder->waitForCount(1));
    // The next request, if any, is already made when the client hears of the report.
    QCOMPARE(count(start), restarts ? 2 : 1);
    const StatusRecorder::Status status = m_recorder->statuses().first();
    QCOMPARE(
        status.signal, enroll ? QStringLiteral("EnrollStatus") : QStringLiteral("VerifyStatus"));
    QCOMPARE(status.id, QStringLiteral("alice"));
    QCOMPARE(status.code, code);
    QCOMPARE(status.msg, msg);

    sync();
    QCOMPARE(m_recorder->count(), 1);
    QCOMPARE(count(start), restarts ? 2 : 1);
    const QStringList log = m_service->logLines();
    QVERIFY(log.contains(QStringLiteral("----- begin -----")));
    QVERIFY(
        log.contains(enroll ? QStringLiteral("[Type] Enroll") : QStringLiteral("[Type] Verify")));
    QVERIFY(log.contains(QStringLiteral("         \"RequestEnrollResult\":  %1 ").arg(result)));
    // Only enrollment requests are logged with their result.
    QCOMPARE(
        log.count(QStringLiteral("[FpAsyncEnrollFinger]  0")), enroll ? (restarts ? 2 : 1) : 0);
}

void TestEnroll::completionSavesTemplate()
{
    QVERIFY(startService());
    QCOMPARE(replyOutcome(m_proxy->Claim(QStringLiteral("alice"), true)), QString());
    QCOMPARE(replyOutcome(m_proxy->Enroll(QStringLiteral("alice"), QStringLiteral("right thumb"))),
        QString());
    const int before = m_simulator->recordCount();
    QVERIFY_SIMULATOR(*m_simulator, QStringLiteral("report enroll 1 100"));
    QVERIFY(m_recorder->waitForCount(1));
    QCOMPARE(m_recorder->statuses().first().code, 0);
    QCOMPARE(m_recorder->statuses().first().msg, emptyObject);

    // The store call, then the refresh, both before the signal went out.
    const QList<SimulatorControl::Call> calls = m_simulator->calls().mid(before);
    QCOMPARE(m_simulator->callNamesAfter(before),
        (QStringList {QStringLiteral("FpStoreTemplate"), QStringLiteral("FpRefreshTemplates")}));
    const auto store = std::find_if(calls.begin(), calls.end(),
        [](const auto &call) { return call.name == QLatin1String("FpStoreTemplate"); });
    QCOMPARE(store->args, (QList<QByteArray> {"/var/lib/goodix//alice/right thumb", "alice"}));

    const QFileInfo directory(m_service->root() + QStringLiteral("/alice"));
    QVERIFY(directory.isDir());
    // 0777 less the umask this test runs with.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(directory.filePath()).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, 0777 & ~mask);
    QVERIFY(QFileInfo(directory.filePath() + QStringLiteral("/right thumb")).isFile());

    const QStringList log = m_service->logLines();
    const int complete = log.indexOf(QStringLiteral("[Enroll]: complete."));
    QVERIFY(complete > 0);
    QCOMPARE(log.at(complete - 1), QStringLiteral("[Type] Enroll"));
    QCOMPARE(log.at(complete + 1), QStringLiteral("[FpStoreTemplate]  0"));
    // The claim stays after the enrollment ended.
    QCOMPARE(m_proxy->state(), 2);
}

void TestEnroll::secondEnrollmentAndLinkedIdDirectory()
{
    // An id directory that is a link to a directory counts as present.
    // The target is outside the root, at a path the daemon sees as well.
    const QString elsewhere = QFileInfo(m_service->root()).path() + QStringLiteral("/elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(QFile::link(elsewhere, m_service->root() + QStringLiteral("/bob")));
    QVERIFY(startService());
    for (const QString &finger : {QStringLiteral("one"), QStringLiteral("two")}) {
        m_recorder->clear();
        QCOMPARE(replyOutcome(m_proxy->Enroll(QStringLiteral("bob"), finger)), QString());
        QVERIFY_SIMULATOR(*m_simulator, QStringLiteral("report enroll 1 100"));
        QVERIFY(m_recorder->waitForCount(1));
        QCOMPARE(m_recorder->statuses().first().code, 0);
    }
    QCOMPARE(m_service->logLines().count(QStringLiteral("[FpStoreTemplate]  0")), 2);
    QVERIFY(QFileInfo(m_service->root() + QStringLiteral("/bob")).isSymLink());
    QCOMPARE(QDir(elsewhere).entryList(QDir::Files),
        (QStringList {QStringLiteral("one"), QStringLiteral("two")}));
}

void TestEnroll::saveFailures_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("finger");
    QTest::addColumn<bool>("withRoot");
    QTest::addColumn<QString>("fileInTheWay");
    QTest::addColumn<bool>("releaseFirst");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<QString>("signalId");

    QTest::newRow("regular file in the id directory's place")
        << "alice"
        << "thumb" << true << "alice" << false << warning("/var/lib/goodix//alice") << "alice";
    QTest::newRow("root missing") << "alice"
                                  << "thumb" << false << "" << false
                                  << warning("/var/lib/goodix//alice") << "alice";
    QTest::newRow("id with a slash")
        << "../escape"
        << "thumb" << true << "" << false << warning("/var/lib/goodix//../escape") << "../escape";
    QTest::newRow("id dot dot") << ".."
                                << "thumb" << true << "" << false << warning("/var/lib/goodix//..")
                                << "..";
    QTest::newRow("finger with a slash")
        << "alice"
        << "../../thumb" << true << "" << false << warning("/var/lib/goodix//alice") << "alice";
    QTest::newRow("finger dot") << "alice"
                                << "." << true << "" << false << warning("/var/lib/goodix//alice")
                                << "alice";
    QTest::newRow("claim released before completion")
        << "alice"
        << "thumb" << true << "" << true << warning("/var/lib/goodix//") << "";
}

void TestEnroll::saveFailures()
{
    QFETCH(QString, id);
    QFETCH(QString, finger);
    QFETCH(bool, withRoot);
    QFETCH(QString, fileInTheWay);
    QFETCH(bool, releaseFirst);
    QFETCH(QString, logged);
    QFETCH(QString, signalId);

    if (!fileInTheWay.isEmpty()) {
        QFile file(m_service->root() + QLatin1Char('/') + fileInTheWay);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // A decoy beside the root shows that nothing escapes it.
    const QString parent = QFileInfo(m_service->root()).path();
    QFile decoy(parent + QStringLiteral("/escape"));
    QVERIFY(decoy.open(QIODevice::WriteOnly));
    decoy.close();
    ServiceProcess::Options options;
    options.withRoot = withRoot;
    QVERIFY(startService(options));
    // The harness's own files (log, simulator folder) change; the rest may not.
    const QRegularExpression outsideHarness(QStringLiteral("^(root|escape)"));
    const QStringList before = snapshot(parent);

    QCOMPARE(replyOutcome(m_proxy->Enroll(id, finger)), QString());
    if (releaseFirst)
        QCOMPARE(replyOutcome(m_proxy->Claim(id, false)), QString());
    const int records = m_simulator->recordCount();
    QVERIFY_SIMULATOR(*m_simulator, QStringLiteral("report enroll 1 100"));
    QVERIFY(m_recorder->waitForCount(1));

    const StatusRecorder::Status status = m_recorder->statuses().first();
    QCOMPARE(status.id, signalId);
    QCOMPARE(status.code, 1);
    QCOMPARE(status.msg, enrollText(0, 0));
    // Neither store nor refresh, and no next capture.
    QCOMPARE(m_simulator->callNamesAfter(records), QStringList());
    const QStringList log = m_service->logLines();
    QCOMPARE(log.mid(log.indexOf(QStringLiteral("[Enroll]: complete."))),
        (QStringList {QStringLiteral("[Enroll]: complete."), logged}));
    QCOMPARE(snapshot(parent).filter(outsideHarness), before.filter(outsideHarness));
}

void TestEnroll::libraryStoreResult_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("storeFile"); // the simulator's storefile mode
    QTest::addColumn<bool>("earlierFile"); // the finger was enrolled before
    QTest::addColumn<int>("code");

    // A save counts only with a result of at least 0 and the file in place.
    QTest::newRow("0, written") << 0 << "success" << false << 0;
    QTest::newRow("0, nothing written") << 0 << "never" << false << 1;
    QTest::newRow("positive, written") << 7 << "always" << false << 0;
    QTest::newRow("positive, nothing written") << 7 << "never" << false << 1;
    QTest::newRow("-1, written") << -1 << "always" << false << 1;
    QTest::newRow("-1, nothing written") << -1 << "never" << false << 1;
    QTest::newRow("-2, written") << -2 << "always" << false << 1;
    QTest::newRow("-2, nothing written") << -2 << "never" << false << 1;
    // Re-enrolling a finger: the old file stays, so the result alone decides.
    QTest::newRow("again, 0, old file stays") << 0 << "never" << true << 0;
    QTest::newRow("again, -1, old file stays") << -1 << "never" << true << 1;
}

void TestEnroll::libraryStoreResult()
{
    QFETCH(int, result);
    QFETCH(QString, storeFile);
    QFETCH(bool, earlierFile);
    QFETCH(int, code);

    const QString file = m_service->root() + QStringLiteral("/alice/thumb");
    const QByteArray earlier = "an earlier template";
    if (earlierFile) {
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        QFile old(file);
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write(earlier) == earlier.size());
    }
    QVERIFY(startService(ServiceProcess::Options::withScript(
        {QStringLiteral("return FpStoreTemplate %1").arg(result),
            QStringLiteral("storefile ") + storeFile})));
    QCOMPARE(
        replyOutcome(m_proxy->Enroll(QStringLiteral("alice"), QStringLiteral("thumb"))), QString());
    const int records = m_simulator->recordCount();
    QVERIFY_SIMULATOR(*m_simulator, QStringLiteral("report enroll 1 100"));
    QVERIFY(m_recorder->waitForCount(1));

    const StatusRecorder::Status status = m_recorder->statuses().first();
    QCOMPARE(status.id, QStringLiteral("alice"));
    QCOMPARE(status.code, code);
    QCOMPARE(status.msg, code == 0 ? emptyObject : enrollText(0, 0));
    // The store and the refresh are made, and logged, as for any save.
    QCOMPARE(m_simulator->callNamesAfter(records),
        (QStringList {QStringLiteral("FpStoreTemplate"), QStringLiteral("FpRefreshTemplates")}));
    const QStringList log = m_service->logLines();
    QCOMPARE(log.mid(log.indexOf(QStringLiteral("[Enroll]: complete."))),
        (QStringList {QStringLiteral("[Enroll]: complete."),
            QStringLiteral("[FpStoreTemplate]  %1").arg(result)}));
    // The service leaves the file as the library left it.
    QFile saved(file);
    QCOMPARE(saved.exists(), storeFile != QLatin1String("never") || earlierFile);
    if (earlierFile) {
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), earlier);
    }
}

void TestEnroll::implicitClaimAndRefusal()
{
    QVERIFY(startService());
    QCOMPARE(m_proxy->state(), 1);
    QCOMPARE(
        replyOutcome(m_proxy->Enroll(QStringLiteral("alice"), QStringLiteral("thumb"))), QString());
    QCOMPARE(m_proxy->state(), 2);
    QCOMPARE(replyOutcome(m_proxy->Enroll(QStringLiteral("bob"), QStringLiteral("index"))),
        QStringLiteral("claimed id is different."));
    QCOMPARE(replyOutcome(m_proxy->Claim(QStringLiteral("bob"), true)),
        QStringLiteral("device is claimed."));
    // No session was started by the implicit claim; the refusal called nothing.
    QCOMPARE(m_simulator->callNamesAfter(1), QStringList {QStringLiteral("FpAsyncEnrollFinger")});
    QCOMPARE(
        m_service->logLines().mid(1), QStringList {QStringLiteral("[FpAsyncEnrollFinger]  0")});

    // A completion still saves under the claiming id.
    QVERIFY_SIMULATOR(*m_simulator, QStringLiteral("report enroll 1 100"));
    QVERIFY(m_recorder->waitForCount(1));
    QCOMPARE(m_recorder->statuses().first().id, QStringLiteral("alice"));
    QVERIFY(QFileInfo(m_service->root() + QStringLiteral("/alice/thumb")).isFile());
    QVERIFY(!QFileInfo::exists(m_service->root() + QStringLiteral("/bob")));
}

void TestEnroll::emptyFingerStartsNothing()
{
    QVERIFY(startService(ServiceProcess::Options::withScript(
        QStringList {QStringLiteral("return FpAsyncEnrollFinger -9 0")})));
    // A failed start is only logged.
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(replyOutcome(m_proxy->Enroll(QStringLiteral("alice"), QStringLiteral("thumb"))),
            QString());
    }
    QCOMPARE(m_service->logLines().mid(1),
        (QStringList {QStringLiteral("[FpAsyncEnrollFinger]  -9"),
            QStringLiteral("[FpAsyncEnrollFinger]  0")}));
    QCOMPARE(replyOutcome(m_proxy->Enroll(QStringLiteral("alice"), QString())), QString());
    QCOMPARE(count(QStringLiteral("FpAsyncEnrollFinger")), 2);
    QCOMPARE(m_proxy->state(), 2);

    // With no finger recorded a progress report is signalled but asks for
    // no further capture.
    QVERIFY_SIMULATOR(*m_simulator, QStringLiteral("late enroll 3 10"));
    QVERIFY(m_recorder->waitForCount(1));
    QCOMPARE(m_recorder->statuses().first().code, 2);
    QCOMPARE(m_recorder->statuses().first().msg, enrollText(0, 10));
    sync();
    QCOMPARE(count(QStringLiteral("FpAsyncEnrollFinger")), 2);
    QCOMPARE(m_recorder->count(), 1);
}

void TestEnroll::newEnrollReplacesFinger()
{
    QVERIFY(startService());
    QCOMPARE(
        replyOutcome(m_proxy->Enroll(QStringLiteral("alice"), QStringLiteral("first"))), QString());
    QCOMPARE(replyOutcome(m_proxy->Enroll(QStringLiteral("alice"), QStringLiteral("second"))),
        QString());
    QCOMPARE(count(QStringLiteral("FpAsyncEnrollFinger")), 2);
    QVERIFY_SIMULATOR(*m_simulator, QStringLiteral("report enroll 1 100"));
    QVERIFY(m_recorder->waitForCount(1));
    QCOMPARE(QDir(m_service->root() + QStringLiteral("/alice")).entryList(QDir::Files),
        QStringList {QStringLiteral("second")});
}

void TestEnroll::reportsAfterStopAreStillHandled()
{
    QVERIFY(startService());
    QCOMPARE(
        replyOutcome(m_proxy->Enroll(QStringLiteral("alice"), QStringLiteral("thumb"))), QString());
    QCOMPARE(replyOutcome(m_proxy->StopEnroll()), QString());
    QCOMPARE(replyOutcome(m_proxy->Verify(QString())), QString());
    QCOMPARE(replyOutcome(m_proxy->StopVerify()), QString());
    QCOMPARE(m_simulator->callNamesAfter(1),
        (QStringList {QStringLiteral("FpAsyncEnrollFinger"), QStringLiteral("FpScanCancel"),
            QStringLiteral("FpAsyncIdentifyFingerWithoutAccountinfo"),
            QStringLiteral("FpScanCancel")}));
    const int records = m_simulator->recordCount();

    QVERIFY_SIMULATOR(*m_simulator, QStringLiteral("late enroll 0 0"));
    QVERIFY(m_recorder->waitForCount(1));
    QVERIFY_SIMULATOR(*m_simulator, QStringLiteral("late identify 0 0"));
    QVERIFY(m_recorder->waitForCount(2));
    const QList<StatusRecorder::Status> statuses = m_recorder->statuses();
    QCOMPARE(statuses.at(0).signal, QStringLiteral("EnrollStatus"));
    QCOMPARE(statuses.at(0).code, 3);
    QCOMPARE(statuses.at(0).msg, enrollText(5, 0));
    QCOMPARE(statuses.at(1).signal, QStringLiteral("VerifyStatus"));
    QCOMPARE(statuses.at(1).code, 3);
    QCOMPARE(statuses.at(1).msg, verifyText(4));
    // Both asked the library again: the stop changed nothing recorded.
    QCOMPARE(m_simulator->callNamesAfter(records),
        (QStringList {QStringLiteral("FpAsyncEnrollFinger"),
            QStringLiteral("FpAsyncIdentifyFingerWithoutAccountinfo")}));
}

void TestEnroll::inlineReportsNest()
{
    // Each answer comes inside the library call that asked for it, so each
    // restart runs the handler again before the outer run has signalled.
    QVERIFY(startService(ServiceProcess::Options::withScript(QStringList {
        QStringLiteral("report enroll 3 10 inline"), QStringLiteral("report enroll 105 0 inline"),
        QStringLiteral("report enroll 1 100 inline")})));
    QCOMPARE(
        replyOutcome(m_proxy->Enroll(QStringLiteral("alice"), QStringLiteral("thumb"))), QString());
    QVERIFY(m_recorder->waitForCount(3));
    QList<int> codes;
    for (const StatusRecorder::Status &status : m_recorder->statuses())
        codes << status.code;
    QCOMPARE(codes, (QList<int> {0, 3, 2}));
    QCOMPARE(m_recorder->statuses().at(1).msg, enrollText(2, 0));
    QCOMPARE(m_recorder->statuses().at(2).msg, enrollText(0, 10));
    QVERIFY(QFileInfo(m_service->root() + QStringLiteral("/alice/thumb")).isFile());

    const QList<SimulatorControl::Call> calls = m_simulator->calls();
    for (const SimulatorControl::Call &call : calls) {
        if (call.name == QLatin1String("@report"))
            QCOMPARE(call.args.last(), QByteArray("inline"));
    }
    QCOMPARE(m_simulator->callNamesAfter(1),
        (QStringList {QStringLiteral("FpStoreTemplate"), QStringLiteral("FpRefreshTemplates"),
            QStringLiteral("FpAsyncEnrollFinger"), QStringLiteral("FpAsyncEnrollFinger"),
            QStringLiteral("FpAsyncEnrollFinger")}));
}

void TestEnroll::reportWithoutClaimHasEmptyId()
{
    QVERIFY(startService());
    QCOMPARE(replyOutcome(m_proxy->Verify(QStringLiteral("never enrolled"))), QString());
    QCOMPARE(m_proxy->state(), 1);
    QVERIFY_SIMULATOR(*m_simulator, QStringLiteral("report identify 1 0"));
    QVERIFY(m_recorder->waitForCount(1));
    QCOMPARE(m_recorder->statuses().first().signal, QStringLiteral("VerifyStatus"));
    QCOMPARE(m_recorder->statuses().first().id, QString());
    QCOMPARE(m_recorder->statuses().first().code, 1);
    // Verify logs nothing of its own.
    QCOMPARE(m_service->logLines().first(), QStringLiteral("[FpInit]  0"));
    QCOMPARE(m_service->logLines().at(1), QStringLiteral("----- begin -----"));
}

void TestEnroll::simulatedFingerEndToEnd()
{
    QVERIFY(startService());
    QCOMPARE(replyOutcome(m_proxy->Claim(QStringLiteral("alice"), true)), QString());
    QCOMPARE(
        replyOutcome(m_proxy->Enroll(QStringLiteral("alice"), QStringLiteral("thumb"))), QString());
    // Each touch answers the capture the service asked for after the last
    // report, so the next touch waits for that report's signal.
    auto touch = [this](const QString &finger) {
        const int seen = m_recorder->count();
        return m_simulator->ok(QStringLiteral("touch ") + finger)
            && m_recorder->waitForCount(seen + 1);
    };
    // A poor capture does not count; five good touches enroll.
    QVERIFY(touch(QStringLiteral("alice-thumb poor")));
    for (int i = 0; i < 5; ++i)
        QVERIFY(touch(QStringLiteral("alice-thumb")));
    QList<int> codes;
    QStringList texts;
    for (const StatusRecorder::Status &status : m_recorder->statuses()) {
        codes << status.code;
        texts << status.msg;
    }
    QCOMPARE(codes, (QList<int> {3, 2, 2, 2, 2, 0}));
    QCOMPARE(texts.mid(1, 4),
        (QStringList {enrollText(0, 20), enrollText(0, 40), enrollText(0, 60), enrollText(0, 80)}));
    QCOMPARE(replyOutcome(m_proxy->ListFingers(QStringLiteral("alice"))), QString());
    QCOMPARE(m_proxy->ListFingers(QStringLiteral("alice")).value(), QStringList {"thumb"});

    auto identify = [&](const QString &touches) {
        m_recorder->clear();
        if (replyOutcome(m_proxy->Verify(QString())) != QString())
            return -1;
        for (const QString &finger : touches.split(QLatin1Char(','))) {
            if (!touch(finger))
                return -1;
        }
        return m_recorder->statuses().last().code;
    };
    QCOMPARE(identify(QStringLiteral("alice-thumb")), 0);
    QCOMPARE(identify(QStringLiteral("bob-index")), 1);
    QCOMPARE(identify(QStringLiteral("alice-thumb poor,alice-thumb")), 0);
    QCOMPARE(m_recorder->statuses().first().code, 3);

    // Deleting the template and reloading makes the finger unknown.
    QCOMPARE(replyOutcome(m_proxy->DeleteFinger(QStringLiteral("alice"), QStringLiteral("thumb"))),
        QString());
    QCOMPARE(identify(QStringLiteral("alice-thumb")), 1);
}

QTEST_GUILESS_MAIN(TestEnroll)
#include "tst_enroll.moc"
