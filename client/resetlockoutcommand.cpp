#include "resetlockoutcommand.h"

#include "console.h"
#include "exitstatus.h"
#include "signinrecord.h"
#include "userid.h"

#include <QFile>

#include <unistd.h>

ResetLockoutCommand::ResetLockoutCommand(
    const Console &console, const QString &user, QObject *parent)
    : Command(parent)
    , m_console(console)
    , m_user(user)
{ }

void ResetLockoutCommand::start()
{
    // The record is root's alone; saying so beats a refused file.
    if (geteuid() != 0) {
        m_console.error(QStringLiteral("only root can reset a user's fingerprint lockout"));
        Q_EMIT finished(ExitRefused);
        return;
    }
    uid_t uid = 0;
    std::string why;
    SignInRecord record;
    if (!userId(QFile::encodeName(m_user).toStdString(), &uid, &why)
        || !record.resetFailedAttempts(uid, &why)) {
        m_console.error(QString::fromStdString(why));
        Q_EMIT finished(ExitRefused);
        return;
    }
    if (m_console.json()) {
        m_console.printEvent({
            {QStringLiteral("command"), QStringLiteral("reset-lockout")},
            {QStringLiteral("user"), m_user},
            {QStringLiteral("uid"), qint64(uid)},
            {QStringLiteral("failed-attempts"), 0},
        });
    } else {
        m_console.print(
            QStringLiteral("failed fingerprint attempts of %1 reset: the finger is offered again")
                .arg(m_user));
    }
    Q_EMIT finished(ExitSuccess);
}
