// goodix-fp: the command-line client of the fingerprint service.
#include "command.h"
#include "commandline.h"
#include "commandregistry.h"
#include "console.h"
#include "exitstatus.h"
#include "serviceclient.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

// Does not flush: the text goes out when main() returns and the streams are closed.
void printText(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("goodix-fp"));
    QCoreApplication::setApplicationVersion(QStringLiteral(GOODIX_VERSION));

    CommandLine commandLine;
    if (!commandLine.parse(app.arguments().mid(1))) {
        printText(stderr,
            QStringLiteral("goodix-fp: %1\n%2\n")
                .arg(commandLine.errorString(), commandLine.usageHint()));
        return ExitUsage;
    }
    const Invocation &invocation = commandLine.invocation();
    if (invocation.help) {
        printText(stdout,
            invocation.command.isEmpty() ? CommandLine::helpText()
                                         : CommandLine::helpText(invocation.command));
        return ExitSuccess;
    }
    if (invocation.command == QLatin1String("help")) {
        printText(stdout,
            invocation.arguments.isEmpty() ? CommandLine::helpText()
                                           : CommandLine::helpText(invocation.arguments.first()));
        return ExitSuccess;
    }
    if (invocation.version) {
        printText(
            stdout, QStringLiteral("goodix-fp %1\n").arg(QCoreApplication::applicationVersion()));
        return ExitSuccess;
    }

    const Console console(invocation.json);
    if (invocation.idOfSudoUser)
        console.error(
            QStringLiteral("for %1, who ran sudo (--id root means root)").arg(invocation.id));
    const CommandInfo *info = CommandRegistry::find(invocation.command);
    ServiceClient client(QDBusConnection::systemBus());
    if (const ServiceError error = client.connectionError(); error && info->needsService) {
        console.error(error.message());
        return error.exitStatus();
    }
    const std::unique_ptr<Command> command = info->make(invocation, client, console);
    QObject::connect(command.get(), &Command::finished, &app, &QCoreApplication::exit);
    // Started from the running loop, so finishing at once still ends it.
    QTimer::singleShot(0, command.get(), &Command::start);
    return app.exec();
}
