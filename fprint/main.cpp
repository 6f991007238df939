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

int main(int argc, char *argv[])
{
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
    Authorizer authorizer(bus);
    CallBudget budget;
    FprintManager manager(bus, goodix, budget);
    FprintDevice device(bus, goodix, authorizer, budget);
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
    return app.exec();
}
