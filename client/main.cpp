// goodix-fp: the command-line client of the fingerprint service.
#include "claimcommand.h"
#include "commandline.h"
#include "console.h"
#include "enrollcommand.h"
#include "exitstatus.h"
#include "fingercommand.h"
#include "monitorcommand.h"
#include "serviceclient.h"
#include "statuscommand.h"
#include "verifycommand.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

void printText(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}

std::unique_ptr<Command> makeCommand(
    const Invocation &invocation, ServiceClient &client, const Console &console)
{
    const QString &name = invocation.command;
    const QStringList &arguments = invocation.arguments;
    if (name == QLatin1String("status"))
        return std::make_unique<StatusCommand>(client, console);
    if (name == QLatin1String("enroll"))
        return std::make_unique<EnrollCommand>(
            client, console, invocation.id, arguments.at(0), invocation.timeoutSeconds);
    if (name == QLatin1String("verify"))
        return std::make_unique<VerifyCommand>(
            client, console, invocation.id, invocation.timeoutSeconds);
    if (name == QLatin1String("monitor"))
        return std::make_unique<MonitorCommand>(client, console, invocation.count);
    if (name == QLatin1String("claim") || name == QLatin1String("release"))
        return std::make_unique<ClaimCommand>(
            client, console, invocation.id, name == QLatin1String("claim"));
    if (name == QLatin1String("list"))
        return std::make_unique<FingerCommand>(
            client, console, FingerCommand::Action::List, invocation.id, arguments);
    if (name == QLatin1String("rename"))
        return std::make_unique<FingerCommand>(
            client, console, FingerCommand::Action::Rename, invocation.id, arguments);
    if (name == QLatin1String("delete"))
        return std::make_unique<FingerCommand>(
            client, console, FingerCommand::Action::Delete, invocation.id, arguments);
    if (name == QLatin1String("delete-all"))
        return std::make_unique<FingerCommand>(
            client, console, FingerCommand::Action::DeleteAll, invocation.id, arguments);
    return nullptr;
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
    ServiceClient client(QDBusConnection::systemBus());
    if (const ServiceError error = client.connectionError()) {
        console.error(error.message());
        return error.exitStatus();
    }
    const std::unique_ptr<Command> command = makeCommand(invocation, client, console);
    QObject::connect(command.get(), &Command::finished, &app, &QCoreApplication::exit);
    // Started from the running loop, so finishing at once still ends it.
    QTimer::singleShot(0, command.get(), &Command::start);
    return app.exec();
}
