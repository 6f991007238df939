// `goodix-fp reset-lockout USER`: root starts the count of USER's failed
// fingerprint attempts again, so the finger is offered before the password.
#pragma once

#include "command.h"

#include <QString>

class Console;

class ResetLockoutCommand : public Command
{
    Q_OBJECT

public:
    ResetLockoutCommand(const Console &console, const QString &user, QObject *parent = nullptr);

    void start() override;

private:
    const Console &m_console;
    QString m_user;
};
