// The desktops' fingerprint API on the benchmark's bus: the polkit stand-in
// that authorizes its callers, and the calls that put the peer's virtual
// device to work, so that goodix-fprint-bridge and Debian's fprintd are
// measured by the same clients.
#pragma once

#include "bus.h"

#include <string>
#include <sys/types.h>

namespace bench {

// The tests' polkit stand-in (python3-dbusmock with a template deciding by
// uid), granting root the fingerprint actions: fprintd asks polkit even for
// root, the bridge does not.
class PolkitStandIn
{
public:
    ~PolkitStandIn();
    bool start(
        const std::string &address, const std::string &dir, NameWatch &watch, std::string *error);
    void stop();

private:
    pid_t m_pid = -1;
};

// Enrolls the virtual device's print under finger for user through the API:
// Claim, EnrollStart, one scan per stage until enroll-completed, Release.
bool enrollWithVirtualDevice(sd_bus *bus, const std::string &socket, const std::string &user,
    const std::string &finger, const std::string &print, std::string *error);

// What a sign-in does before it asks for the finger, as a first use:
// GetDefaultDevice, Claim for the caller's own user, Release.
bool claimAndRelease(sd_bus *bus, std::string *error);

} // namespace bench
