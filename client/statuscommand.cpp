#include "statuscommand.h"

#include "claimlock.h"
#include "console.h"
#include "exitstatus.h"
#include "quotedname.h"
#include "serviceclient.h"
#include "statuscodes.h"

namespace {

// A hung service must not hold the one command that shows who holds the
// reader for the bus's 25 s; a running one answers at once. One the bus is
// yet to start gets the bus's own time, which its start may need.
constexpr int answerTimeoutMs = 4000;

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

QString namingKey(int naming)
{
    switch (naming) {
    case AccountNaming::Named:
        return QStringLiteral("named");
    case AccountNaming::Nobody:
        return QStringLiteral("nobody");
    }
    return QStringLiteral("unknown");
}

QString namingText(int naming)
{
    switch (naming) {
    case AccountNaming::Named:
        return QStringLiteral("yes");
    case AccountNaming::Nobody:
        return QStringLiteral("no (while more than one id has fingers, every match is refused)");
    }
    return QStringLiteral("not seen yet (no match since the service started)");
}

QString quoted(const std::string &name)
{
    return QString::fromStdString(quotedName(name));
}

// What the claim lock's record says of the maker of the claim for `id`.
struct Maker
{
    enum class Kind {
        Running, // a live client of this project's holds the lock for it
        Stale, // it holds the lock past its deadline (stopped or hung)
        Gone, // the client that made it is gone
        Outside, // made without the lock (another root program)
        Unknown, // the lock's record cannot be read
    };
    Kind kind = Kind::Outside;
    ClaimLock::Holder holder;
    std::string why;
};

Maker claimMaker(const QString &id)
{
    Maker maker;
    if (!ClaimLock::inspect(ClaimLock::defaultPath, &maker.holder, &maker.why))
        maker.kind = Maker::Kind::Unknown;
    else if (!maker.holder.claimId || *maker.holder.claimId != id.toStdString())
        maker.kind = Maker::Kind::Outside;
    else if (!maker.holder.held)
        maker.kind = Maker::Kind::Gone;
    else if (maker.holder.stale())
        maker.kind = Maker::Kind::Stale;
    else
        maker.kind = Maker::Kind::Running;
    return maker;
}

QString process(const ClaimLock::Holder &holder)
{
    const QString program = holder.program.empty() ? QStringLiteral("a program")
                                                   : QString::fromStdString(holder.program);
    return QStringLiteral("%1, process %2").arg(program).arg(holder.pid);
}

QString makerText(const Maker &maker, const QString &id)
{
    switch (maker.kind) {
    case Maker::Kind::Running:
        return QStringLiteral("%1 (%2)").arg(quoted(id.toStdString()), process(maker.holder));
    case Maker::Kind::Stale:
        return QStringLiteral("%1 (%2, past its deadline: the next sign-in gives it back)")
            .arg(quoted(id.toStdString()), process(maker.holder));
    case Maker::Kind::Gone:
        return QStringLiteral("%1 (its maker, %2, is gone: the next sign-in gives it back)")
            .arg(quoted(id.toStdString()), process(maker.holder));
    case Maker::Kind::Unknown:
        return QStringLiteral("%1 (its maker is not known: %2)")
            .arg(quoted(id.toStdString()), QString::fromStdString(maker.why));
    case Maker::Kind::Outside:
        break;
    }
    return QStringLiteral("%1 (not through the claim lock: its maker gives it back, or "
                          "goodix-fp release --id ID)")
        .arg(quoted(id.toStdString()));
}

QString makerKey(Maker::Kind kind)
{
    switch (kind) {
    case Maker::Kind::Running:
        return QStringLiteral("running");
    case Maker::Kind::Stale:
        return QStringLiteral("past its deadline");
    case Maker::Kind::Gone:
        return QStringLiteral("gone");
    case Maker::Kind::Unknown:
        return QStringLiteral("unknown");
    case Maker::Kind::Outside:
        break;
    }
    return QStringLiteral("outside the claim lock");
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
    const ServiceError error
        = m_client.readProperties(&properties, m_client.isRunning() ? answerTimeoutMs : -1);
    if (error) {
        // The lock still tells who is at the reader, which is what a hung
        // service leaves one asking.
        QString message = error.message();
        const Maker maker = claimMaker(QString());
        if (maker.kind != Maker::Kind::Unknown && maker.holder.held)
            message += QStringLiteral("; the claim lock is held by %1%2")
                           .arg(process(maker.holder),
                               maker.holder.claimId
                                   ? QStringLiteral(", for ") + quoted(*maker.holder.claimId)
                                   : QString());
        m_console.error(message);
        Q_EMIT finished(error.exitStatus());
        return;
    }
    const QString name = properties.value(QStringLiteral("Name")).toString();
    const int stateValue = properties.value(QStringLiteral("State")).toInt();
    const QString state = stateText(stateValue);
    const int type = properties.value(QStringLiteral("Type")).toInt();
    const int capability = properties.value(QStringLiteral("Capability")).toInt();
    const int naming = properties.value(QStringLiteral("AccountNaming")).toInt();
    const bool claimed = stateValue == DeviceState::Claimed;
    const QString id = properties.value(QStringLiteral("ClaimedId")).toString();
    const Maker maker = claimMaker(id);
    if (m_console.json()) {
        QJsonObject document {
            {QStringLiteral("name"), name},
            {QStringLiteral("state"), state},
            {QStringLiteral("type"), type},
            {QStringLiteral("capability"), capability},
            {QStringLiteral("accountNaming"), namingKey(naming)},
        };
        if (claimed) {
            QJsonObject claim {
                {QStringLiteral("id"), id}, {QStringLiteral("maker"), makerKey(maker.kind)}};
            if (maker.kind != Maker::Kind::Outside && maker.kind != Maker::Kind::Unknown) {
                claim.insert(
                    QStringLiteral("program"), QString::fromStdString(maker.holder.program));
                claim.insert(QStringLiteral("pid"), int(maker.holder.pid));
            }
            document.insert(QStringLiteral("claim"), claim);
        }
        m_console.printDocument(document);
    } else {
        m_console.print(QStringLiteral("Name: ") + name);
        m_console.print(QStringLiteral("State: ") + state);
        m_console.print(QStringLiteral("Type: %1").arg(type));
        m_console.print(QStringLiteral("Capability: %1").arg(capability));
        if (claimed)
            m_console.print(QStringLiteral("Claimed by: ") + makerText(maker, id));
        m_console.print(QStringLiteral("Library names accounts: ") + namingText(naming));
    }
    Q_EMIT finished(ExitSuccess);
}
