// Load: several clients, each on its own bus connection and thread, make
// mixed calls while the simulated library floods the service with reports
// from its own threads. Every call is answered with a reply the service
// defines, and every report is signalled exactly once, in order. The
// latency of a probe call during the load is printed, not asserted.
//
// GOODIX_LOAD_CLIENTS, GOODIX_LOAD_CALLS (per client) and GOODIX_LOAD_REPORTS
// scale it (defaults 8, 5000, 10000).
#include "envnumber.h"
#include "expectedtexts.h"
#include "filetree.h"
#include "servicefixture.h"

#include <QDBusMessage>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

struct ClientResult
{
    int answered = 0;
    QString unexpected; // the first reply that the service does not define
};

QDBusMessage methodCall(const QString &method, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(ServiceProcess::serviceName,
        ServiceProcess::objectPath, ServiceProcess::interfaceName, method);
    message.setArguments(arguments);
    return message;
}

// Mixed calls of client `index`, which owns the id "client<index>": each
// comes with the one reply it must get while "alice" holds the claim.
ClientResult runClient(const QString &address, int index, int calls)
{
    ClientResult result;
    const QString name = QStringLiteral("load-client-%1").arg(index);
    {
        QDBusConnection connection = QDBusConnection::connectToBus(address, name);
        const QString id = QStringLiteral("client%1").arg(index);
        for (int i = 0; i < calls; ++i) {
            QDBusMessage message;
            QString wanted; // "" a normal reply, else the error text
            switch (i % 8) {
            case 0:
                message = methodCall(QStringLiteral("ListFingers"), {id});
                break;
            case 1:
                message = methodCall(QStringLiteral("Claim"), {id, true});
                wanted = expected::claimHeldElsewhere;
                break;
            case 2:
                message = methodCall(QStringLiteral("Enroll"), {id, QStringLiteral("thumb")});
                wanted = expected::enrollForAnotherId;
                break;
            case 3:
                message = methodCall(QStringLiteral("RenameFinger"),
                    {id, (i / 8) % 2 ? QStringLiteral("b") : QStringLiteral("a"),
                        (i / 8) % 2 ? QStringLiteral("a") : QStringLiteral("b")});
                break;
            case 4:
                message
                    = methodCall(QStringLiteral("DeleteFinger"), {id, QStringLiteral("missing")});
                wanted = expected::deleteFingerFailed;
                break;
            case 5:
                message = methodCall(QStringLiteral("Verify"), {QString()});
                break;
            case 6:
                message = QDBusMessage::createMethodCall(ServiceProcess::serviceName,
                    ServiceProcess::objectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                    QStringLiteral("Get"));
                message.setArguments({ServiceProcess::interfaceName, QStringLiteral("State")});
                break;
            default:
                message = methodCall(QStringLiteral("StopVerify"), {});
                break;
            }
            const QDBusMessage reply = connection.call(message, QDBus::Block, 60000);
            const QString got = reply.type() == QDBusMessage::ReplyMessage ? QString()
                : reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.AccessDenied")
                ? reply.errorMessage()
                : reply.errorName();
            if (got != wanted && result.unexpected.isEmpty()) {
                result.unexpected = QStringLiteral("%1 %2: got \"%3\", expected \"%4\"")
                                        .arg(message.member(), id, got, wanted);
            }
            ++result.answered;
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return result;
}

int progressOf(const QString &msg)
{
    const int at = msg.indexOf(QLatin1String("\"progress\": "));
    return at < 0 ? -1 : msg.mid(at + 12).section(QLatin1Char(','), 0, 0).toInt();
}

} // namespace

class TestLoad : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void clientsUnderReportFlood();

private:
    ServiceFixture m_fixture;
};

void TestLoad::initTestCase()
{
    QVERIFY2(m_fixture.startBus(), qPrintable(m_fixture.errorString()));
}

void TestLoad::cleanup()
{
    m_fixture.stop();
}

void TestLoad::clientsUnderReportFlood()
{
    const int clients = int(envNumber("GOODIX_LOAD_CLIENTS", 8));
    const int calls = int(envNumber("GOODIX_LOAD_CALLS", 5000));
    const int reports = int(envNumber("GOODIX_LOAD_REPORTS", 10000));
    const int burst = 500;
    QVERIFY(reports % burst == 0);

    ServiceProcess &service = m_fixture.service();
    QStringList layout;
    for (int i = 0; i < clients; ++i)
        layout << QStringLiteral("client%1/a=template %1").arg(i);
    QVERIFY(FileTree::make(service.root(), layout));
    QVERIFY_SERVICE_STARTS(m_fixture);
    SimulatorControl &simulator = m_fixture.simulator();
    QDBusConnection main = m_fixture.bus().connection();
    StatusRecorder &recorder = m_fixture.recorder();
    // alice holds the claim and enrolls: each progress report asks for the
    // next capture. Verify gives the library an identification callback.
    QCOMPARE(main.call(methodCall(QStringLiteral("Enroll"),
                           {QStringLiteral("alice"), QStringLiteral("load")}))
                 .type(),
        QDBusMessage::ReplyMessage);
    QCOMPARE(main.call(methodCall(QStringLiteral("Verify"), {QString()})).type(),
        QDBusMessage::ReplyMessage);

    QElapsedTimer timer;
    timer.start();
    std::vector<ClientResult> results(static_cast<size_t>(clients));
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back(
            [&, i] { results[size_t(i)] = runClient(m_fixture.bus().address(), i, calls); });
    }
    // The flood: progress reports whose values count up, from one library
    // thread at a time so their order is defined, and non-matches from four
    // threads at once.
    QStringList floodErrors;
    std::thread flood([&] {
        for (int first = 0; first < reports; first += burst) {
            const QString reply
                = simulator.command(QStringLiteral("burst enroll %1 3 %2").arg(burst).arg(first));
            const QString identify = simulator.command(
                QStringLiteral("burst identify %1 1 0 threads=4").arg(burst / 5));
            if (reply != QLatin1String("ok") || identify != QLatin1String("ok"))
                floodErrors << reply + QLatin1Char(' ') + identify;
        }
    });
    // The probe: one property read every 20 ms while the load runs.
    std::atomic<bool> loaded {true};
    std::vector<qint64> probes;
    std::thread probe([&] {
        QDBusConnection connection = QDBusConnection::connectToBus(
            m_fixture.bus().address(), QStringLiteral("load-probe"));
        while (loaded) {
            QElapsedTimer latency;
            latency.start();
            QDBusMessage get = QDBusMessage::createMethodCall(ServiceProcess::serviceName,
                ServiceProcess::objectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                QStringLiteral("Get"));
            get.setArguments({ServiceProcess::interfaceName, QStringLiteral("State")});
            if (connection.call(get, QDBus::Block, 60000).type() == QDBusMessage::ReplyMessage)
                probes.push_back(latency.nsecsElapsed() / 1000);
            QThread::msleep(20);
        }
    });
    // This thread receives the signals meanwhile.
    const int identifyReports = reports / 5;
    // A daemon that ended (a crash, a sanitizer's exit) sends nothing more.
    const bool allSignalled
        = QTest::qWaitFor(
              [&] { return recorder.count() >= reports + identifyReports || !service.isRunning(); },
              600000)
        && service.isRunning();
    flood.join();
    for (std::thread &thread : threads)
        thread.join();
    loaded = false;
    probe.join();
    QDBusConnection::disconnectFromBus(QStringLiteral("load-probe"));
    const qint64 elapsed = timer.elapsed();

    // One more round trip, then nothing may still arrive.
    QCOMPARE(main.call(methodCall(QStringLiteral("ListFingers"), {QStringLiteral("alice")})).type(),
        QDBusMessage::ReplyMessage);
    QTest::qWait(200);

    std::sort(probes.begin(), probes.end());
    const auto percentile = [&](double p) {
        return probes.empty() ? -1 : probes[size_t(p * double(probes.size() - 1))];
    };
    qInfo("%d clients x %d calls and %d + %d reports in %lld ms", clients, calls, reports,
        identifyReports, elapsed);
    qInfo("probe (Properties.Get State) latency over %d calls: median %lld us, 90%% %lld us, max "
          "%lld us",
        int(probes.size()), percentile(0.5), percentile(0.9), percentile(1.0));

    QVERIFY2(floodErrors.isEmpty(), qPrintable(floodErrors.join(QLatin1Char('\n'))));
    for (int i = 0; i < clients; ++i) {
        QVERIFY2(
            results[size_t(i)].unexpected.isEmpty(), qPrintable(results[size_t(i)].unexpected));
        QCOMPARE(results[size_t(i)].answered, calls);
    }
    QVERIFY2(allSignalled, qPrintable(QStringLiteral("%1 signals").arg(recorder.count())));

    // Every report once, in order: the progress is the value's low 8 bits.
    QList<int> progress;
    int nonMatches = 0;
    for (const StatusRecorder::Status &status : recorder.statuses()) {
        if (status.signal == QLatin1String("EnrollStatus")) {
            QCOMPARE(status.code, 2);
            QCOMPARE(status.id, QStringLiteral("alice"));
            progress << progressOf(status.msg);
        } else {
            QCOMPARE(status.code, 1);
            ++nonMatches;
        }
    }
    QCOMPARE(nonMatches, identifyReports);
    QCOMPARE(progress.size(), reports);
    for (int i = 0; i < reports; ++i)
        QVERIFY2(progress.at(i) == (i & 0xff),
            qPrintable(
                QStringLiteral("report %1 signalled with progress %2").arg(i).arg(progress.at(i))));
    // The clients' own templates were renamed back and forth, never lost.
    for (int i = 0; i < clients; ++i) {
        QFile file(service.root()
            + QStringLiteral("/client%1/%2")
                  .arg(i)
                  .arg(calls / 8 % 2 ? QStringLiteral("b") : QStringLiteral("a")));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        QCOMPARE(file.readAll(), QStringLiteral("template %1").arg(i).toUtf8());
    }
}

QTEST_GUILESS_MAIN(TestLoad)
#include "tst_load.moc"
