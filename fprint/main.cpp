#include "authorizer.h"
#include "callbudget.h"
#include "fprintapi.h"
#include "fprintdevice.h"
#include "fprintmanager.h"
#include "goodixconnection.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <cstdio>

#include <malloc.h>

int main(int argc, char *argv[])
{
    // Large blocks (a caller's oversized message, refused at once) are
    // mapped and unmapped on their own: glibc would otherwise raise its
    // threshold to the largest block freed and keep such blocks in the heap
    // for good, far beyond the unit's memory cap.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "goodix-fprint-bridge: cannot connect to the system bus: %s\n",
            qPrintable(bus.lastError().message()));
        return 1;
    }

    GoodixConnection goodix(bus);
    // The bus starts the bridge for a client about to use the reader: the
    // reader's service is started now, beside the bridge's own start,
    // instead of after it on the client's first call.
    goodix.reachLater([](bool) {});
    CallBudget budget;
    Authorizer authorizer(bus, budget);
    FprintManager manager(bus, goodix, authorizer);
    FprintDevice device(bus, goodix, authorizer);
    if (!bus.registerVirtualObject(manager.path(), &manager)
        || !bus.registerVirtualObject(device.path(), &device)) {
        std::fprintf(stderr, "goodix-fprint-bridge: cannot register its objects\n");
        return 1;
    }
    // The name last: a client that sees it finds the objects in place.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> owned
        = bus.interface()->registerService(FprintApi::serviceName,
            QDBusConnectionInterface::DontQueueService,
            QDBusConnectionInterface::DontAllowReplacement);
    if (!owned.isValid() || owned.value() != QDBusConnectionInterface::ServiceRegistered) {
        std::fprintf(stderr, "goodix-fprint-bridge: cannot own %s: %s\n",
            qPrintable(FprintApi::serviceName),
            qPrintable(owned.isValid() ? QStringLiteral("another process owns it")
                                       : owned.error().message()));
        return 1;
    }
    // The bus lost, the bridge ends: it serves nobody without it, and once
    // the bus is back, activation would start a second one beside it.
    bus.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
        QStringLiteral("org.freedesktop.DBus.Local"), QStringLiteral("Disconnected"), &app,
        SLOT(quit()));
    app.exec();
    std::fprintf(stderr, "the system bus connection is lost: goodix-fprint-bridge exits\n");
    return 1;
}
