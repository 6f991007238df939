/*
 * Passes claim requests on to the connection, converting between standard and Qt strings; the
 * reason is written only on failure, so a caller's text stays untouched when a request succeeds.
 */
#include "goodixclaimchannel.h"

#include "goodixconnection.h"

GoodixClaimChannel::GoodixClaimChannel(GoodixConnection &connection)
    : m_connection(connection)
{ }

bool GoodixClaimChannel::deviceClaimed(bool *claimed, std::string *why)
{
    QString error;
    if (m_connection.deviceClaimed(claimed, &error))
        return true;
    *why = error.toStdString();
    return false;
}

bool GoodixClaimChannel::claim(const std::string &id, bool claimed, std::string *why)
{
    QString error;
    if (m_connection.claim(QString::fromStdString(id), claimed, &error))
        return true;
    *why = error.toStdString();
    return false;
}
