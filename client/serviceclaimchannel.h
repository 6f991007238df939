// The service as the shared claim procedure (ExclusiveClaim) asks it: State
// and Claim through goodix-fp's ServiceClient.
#pragma once

#include "claimchannel.h"
#include "serviceerror.h"

class ServiceClient;

class ServiceClaimChannel : public ClaimChannel
{
public:
    explicit ServiceClaimChannel(ServiceClient &client);

    bool deviceClaimed(bool *claimed, std::string *why) override;
    bool claim(const std::string &id, bool claimed, std::string *why) override;

    // The last call's failure, as goodix-fp reports it (with its exit status).
    const ServiceError &lastError() const { return m_lastError; }

private:
    bool check(const ServiceError &error, std::string *why);

    ServiceClient &m_client;
    ServiceError m_lastError;
};
