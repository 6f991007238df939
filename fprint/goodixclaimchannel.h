// The reader's service as the shared claim procedure (ExclusiveClaim) asks
// it, over the bridge's connection to it.
#pragma once

#include "claimchannel.h"

class GoodixConnection;

class GoodixClaimChannel : public ClaimChannel
{
public:
    explicit GoodixClaimChannel(GoodixConnection &connection);

    bool deviceClaimed(bool *claimed, std::string *why) override;
    bool claim(const std::string &id, bool claimed, std::string *why) override;

private:
    GoodixConnection &m_connection;
};
