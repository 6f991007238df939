/*
 * Adapts ServiceClient to the bool and std::string results of ClaimChannel, passing each call's
 * outcome through check(), which also keeps it for lastError().
 */
#include "serviceclaimchannel.h"

#include "serviceclient.h"
#include "statuscodes.h"

#include <QVariantMap>

ServiceClaimChannel::ServiceClaimChannel(ServiceClient &client)
    : m_client(client)
{ }

bool ServiceClaimChannel::check(const ServiceError &error, std::string *why)
{
    // Stored on success too, so lastError() does not show an older failure after a later call went
    // well.
    m_lastError = error;
    if (!error)
        return true;
    *why = error.message().toStdString();
    return false;
}

bool ServiceClaimChannel::deviceClaimed(bool *claimed, std::string *why)
{
    QVariantMap properties;
    if (!check(m_client.readProperties(&properties), why))
        return false;
    *claimed = properties.value(QStringLiteral("State")).toInt() == DeviceState::Claimed;
    return true;
}

bool ServiceClaimChannel::claim(const std::string &id, bool claimed, std::string *why)
{
    const QString name = QString::fromStdString(id);
    return check(claimed ? m_client.claim(name) : m_client.release(name), why);
}
