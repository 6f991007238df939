#pragma once

#include <string>

// The two things ExclusiveClaim asks of the service, over whatever bus
// library its user has (sd-bus in the PAM module, Qt D-Bus elsewhere).
class ClaimChannel
{
public:
    virtual ~ClaimChannel() = default;

    // The service's State property: whether anybody holds the claim.
    virtual bool deviceClaimed(bool *claimed, std::string *why) = 0;
    // Claim(id, claimed); false with the service's error text if refused.
    virtual bool claim(const std::string &id, bool claimed, std::string *why) = 0;
};
