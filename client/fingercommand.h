// The commands on enrolled fingers: list, rename, delete and delete-all.
#pragma once

#include "command.h"

#include <QString>
#include <QStringList>

class Console;
class ServiceClient;
class ServiceError;

class FingerCommand : public Command
{
    Q_OBJECT

public:
    enum class Action {
        List,
        Rename,
        Delete,
        DeleteAll,
    };

    // `arguments` are the command's: the finger names.
    FingerCommand(ServiceClient &client, const Console &console, Action action, const QString &id,
        const QStringList &arguments, QObject *parent = nullptr);

    void start() override;

private:
    ServiceError list();
    ServiceError change();

    ServiceClient &m_client;
    const Console &m_console;
    Action m_action;
    QString m_id;
    QStringList m_arguments;
};
