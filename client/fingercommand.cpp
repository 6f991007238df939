/*
 * Carries out one request about enrolled fingers and finishes at once. start() hands over to
 * list() or change(); both print their own result on success and return an empty ServiceError,
 * while a failure is returned unprinted. start() alone turns it into a message and an exit status,
 * so finished() is emitted once per run.
 */
#include "fingercommand.h"

#include "console.h"
#include "exitstatus.h"
#include "serviceclient.h"

#include <QJsonArray>

FingerCommand::FingerCommand(ServiceClient &client, const Console &console, Action action,
    const QString &id, const QStringList &arguments, QObject *parent)
    : Command(parent)
    , m_client(client)
    , m_console(console)
    , m_action(action)
    , m_id(id)
    , m_arguments(arguments)
{ }

void FingerCommand::start()
{
    const ServiceError error = m_action == Action::List ? list() : change();
    if (error) {
        m_console.error(error.message());
        Q_EMIT finished(error.exitStatus());
        return;
    }
    Q_EMIT finished(ExitSuccess);
}

ServiceError FingerCommand::list()
{
    QStringList fingers;
    const ServiceError error = m_client.listFingers(m_id, &fingers);
    if (error)
        return error;
    // With no fingers, JSON still shows the id and an empty array, while the text form prints
    // nothing.
    if (m_console.json()) {
        m_console.printDocument({
            {QStringLiteral("id"), m_id},
            {QStringLiteral("fingers"), QJsonArray::fromStringList(fingers)},
        });
    } else {
        for (const QString &finger : qAsConst(fingers))
            m_console.print(finger);
    }
    return ServiceError();
}

// The result is prepared alongside the call and dropped if the call failed.
ServiceError FingerCommand::change()
{
    QJsonObject result {{QStringLiteral("id"), m_id}};
    QString text;
    ServiceError error;
    switch (m_action) {
    case Action::Rename:
        // The two at() calls rely on the command table, which demands exactly two arguments for
        // rename.
        error = m_client.renameFinger(m_id, m_arguments.at(0), m_arguments.at(1));
        result.insert(QStringLiteral("command"), QStringLiteral("rename"));
        result.insert(QStringLiteral("finger"), m_arguments.at(0));
        result.insert(QStringLiteral("newName"), m_arguments.at(1));
        text = QStringLiteral("renamed %1 to %2").arg(m_arguments.at(0), m_arguments.at(1));
        break;
    case Action::Delete:
        error = m_client.deleteFinger(m_id, m_arguments.at(0));
        result.insert(QStringLiteral("command"), QStringLiteral("delete"));
        result.insert(QStringLiteral("finger"), m_arguments.at(0));
        text = QStringLiteral("deleted %1").arg(m_arguments.at(0));
        break;
    case Action::DeleteAll:
        error = m_client.deleteAllFingers(m_id);
        result.insert(QStringLiteral("command"), QStringLiteral("delete-all"));
        text = QStringLiteral("deleted every finger of %1").arg(m_id);
        break;
    // start() sends List to list(); the case just completes the switch.
    case Action::List:
        break;
    }
    if (error)
        return error;
    // Deleting "thumb" of "ann" gives {"command":"delete","finger":"thumb","id":"ann"}, or
    // "deleted thumb" as text.
    if (m_console.json())
        m_console.printEvent(result);
    else
        m_console.print(text);
    return ServiceError();
}
