// The floor of the stack the fingerprint service is built on: a
// QCoreApplication, one QDBusAbstractAdaptor, and a worker thread whose
// reports (three strings) are queued to the main thread and relayed there as
// D-Bus signals. Method and signal have the shapes of the service's
// ListFingers (s -> as) and EnrollStatus (sis), and the names are as long as
// the service's, so that the messages are of the same size.
//
//   bench-qt-service BUS-NAME
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusError>
#include <QStringList>
#include <QThread>

#include <cstdio>
#include <ctime>

namespace {

qint64 monotonicNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

// Stands in for a library thread that reports: report i carries the time it
// was made, first + i, and a status text of the service's shape.
class Worker : public QObject
{
    Q_OBJECT

public:
    void burst(uint first, uint count)
    {
        for (uint i = first; i < first + count; ++i) {
            const qint64 stamp = monotonicNs();
            Q_EMIT report(QString::number(stamp), QString::number(i),
                QStringLiteral("{\n    \"progress\": %1,\n    \"subcode\": 0\n}\n").arg(i & 0xff));
        }
    }

Q_SIGNALS:
    void report(const QString &stamp, const QString &sequence, const QString &text);
};

class BaselineAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.tarnel.Authenticate.Fingerprint.Simple")

public:
    BaselineAdaptor(QObject *parent, Worker *worker)
        : QDBusAbstractAdaptor(parent)
        , m_worker(worker)
    { }

public Q_SLOTS:
    QStringList ListFingers(const QString &id)
    {
        Q_UNUSED(id)
        return {};
    }

    // Answers at once; the worker emits the reports.
    void Burst(uint first, uint count)
    {
        QMetaObject::invokeMethod(
            m_worker, [worker = m_worker, first, count] { worker->burst(first, count); });
    }

Q_SIGNALS:
    void EnrollStatus(const QString &id, int code, const QString &msg);

private:
    Worker *m_worker;
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench-qt-service BUS-NAME\n");
        return 2;
    }

    QThread thread;
    Worker worker;
    worker.moveToThread(&thread);
    thread.start();

    QObject service;
    auto *adaptor = new BaselineAdaptor(&service, &worker);
    // Context in the main thread: each report is queued to it.
    QObject::connect(&worker, &Worker::report, adaptor,
        [adaptor](const QString &stamp, const QString &sequence, const QString &text) {
            Q_EMIT adaptor->EnrollStatus(stamp, sequence.toInt(), text);
        });

    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.registerObject(QStringLiteral("/finger"), &service)
        || !bus.registerService(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "bench-qt-service: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    const int status = app.exec();
    thread.quit();
    thread.wait();
    return status;
}

#include "qtservice.moc"
