#include "adaptor.h"

#include <QCoreApplication>

#include <sys/stat.h>

int main(int argc, char *argv[])
{
    // Templates are biometric data: whatever started the daemon (systemd,
    // the bus, a shell), the id directories it makes (0777 less the umask)
    // and the files the library writes are root's alone.
    ::umask(077);
    QCoreApplication app(argc, argv);
    // Lives for the whole process; the service has no shutdown path.
    new Adaptor;
    return app.exec();
}
