#include "adaptor.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Lives for the whole process; the service has no shutdown path.
    new Adaptor;
    return app.exec();
}
