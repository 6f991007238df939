#include "adaptor.h"

#include <QCoreApplication>
#include <QDBusConnection>

#include <cstdlib>
#include <sys/stat.h>

int main(int argc, char *argv[])
{
    // Templates are biometric data: whatever started the daemon (systemd,
    // the bus, a shell), the id directories it makes (0777 less the umask)
    // and the files the library writes are root's alone.
    ::umask(077);
    QCoreApplication app(argc, argv);
    // Lives for the whole process, which ends only with its bus (below).
    new Adaptor;
    // The one way the loop ends: libdbus tells a connection it has lost with
    // this local signal. A daemon without its bus serves nobody, and once
    // the bus is back, activation would start a second one beside it, both
    // driving the one sensor.
    QDBusConnection::systemBus().connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
        QStringLiteral("org.freedesktop.DBus.Local"), QStringLiteral("Disconnected"), &app,
        SLOT(quit()));
    app.exec();
    qWarning("the system bus connection is lost: goodix-fpd exits");
    // The sensor library's threads still run and may report at any moment:
    // ending without static destructors leaves them nothing torn down to
    // call into.
    std::_Exit(EXIT_FAILURE);
}
