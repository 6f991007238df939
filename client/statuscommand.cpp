/*
 * Reads the service's properties once and prints them as lines or as one JSON document. start()
 * does the whole work and emits finished before it returns, so a receiver has to be connected
 * beforehand. A failed read prints the error and ends with that error's exit status.
 */
#include "statuscommand.h"

#include "console.h"
#include "exitstatus.h"
#include "serviceclient.h"
#include "statuscodes.h"

namespace {

QString stateText(int state)
{
    switch (state) {
    case DeviceState::Free:
        return QStringLiteral("free");
    case DeviceState::Claimed:
        return QStringLiteral("claimed");
    }
    // A number that matches neither constant is still shown, in brackets, rather than dropped.
    return QStringLiteral("unknown (%1)").arg(state);
}

} // namespace

StatusCommand::StatusCommand(ServiceClient &client, const Console &console, QObject *parent)
    : Command(parent)
    , m_client(client)
    , m_console(console)
{ }

void StatusCommand::start()
{
    QVariantMap properties;
    const ServiceError error = m_client.readProperties(&properties);
    if (error) {
        m_console.error(error.message());
        Q_EMIT finished(error.exitStatus());
        return;
    }
    // A property missing from the map reads as an empty string or 0 and does not end the command.
    const QString name = properties.value(QStringLiteral("Name")).toString();
    const QString state = stateText(properties.value(QStringLiteral("State")).toInt());
    const int type = properties.value(QStringLiteral("Type")).toInt();
    const int capability = properties.value(QStringLiteral("Capability")).toInt();
    if (m_console.json()) {
        m_console.printDocument({
            {QStringLiteral("name"), name},
            {QStringLiteral("state"), state},
            {QStringLiteral("type"), type},
            {QStringLiteral("capability"), capability},
        });
    } else {
        m_console.print(QStringLiteral("Name: ") + name);
        m_console.print(QStringLiteral("State: ") + state);
        m_console.print(QStringLiteral("Type: %1").arg(type));
        m_console.print(QStringLiteral("Capability: %1").arg(capability));
    }
    Q_EMIT finished(ExitSuccess);
}
