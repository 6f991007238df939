// Cold start by bus activation: the first call to a service that is not
// running, from sending it until its reply, the bus starting the service in
// between as it does after boot.
#pragma once

#include "bus.h"
#include "service.h"

#include <string>
#include <vector>

namespace bench {

// A private system-type bus of its own that starts the given services on
// demand, each through the sandbox of the service's setup (or, for a
// service without one, the same sandbox with sandboxRoot), so that every
// service pays for the same wrapper.
class ActivationBus
{
public:
    // environment: NAME=VALUE for every service the bus starts.
    bool start(const std::string &dir, const std::vector<ServiceSetup> &setups,
        const std::string &sandbox, const std::string &sandboxRoot, std::string *error,
        const std::vector<std::string> &environment = {});
    // Makes the setup the one the bus starts for its name, in place of
    // another service of that name, and has the bus read its files again.
    bool use(const ServiceSetup &setup, std::string *error);
    // Calls the setup's listing method while its service is not running and
    // then ends the service again; ms is the time from the call to the reply.
    bool coldStart(const ServiceSetup &setup, double *ms, std::string *error);
    // The same for a first use of several calls, after which the services
    // owning names (all started by it) are ended again.
    bool coldStart(const std::vector<std::string> &names, const Operation &firstUse, double *ms,
        std::string *error);
    // Ends the service owning name, and waits until it has ended.
    bool stopService(const std::string &name, std::string *error);
    const std::string &address() const { return m_bus.address(); }
    NameWatch &watch() { return m_watch; }

private:
    bool writeActivationFile(const ServiceSetup &setup, std::string *error);

    std::string m_services;
    std::string m_sandbox;
    std::string m_sandboxRoot;

    PrivateBus m_bus;
    NameWatch m_watch;
};

// The sandbox wrapper alone: from its start to the end of /bin/true in it.
// wrapper: the wrapper's command line before the program (sandboxCommand).
bool sandboxAloneMs(const std::vector<std::string> &wrapper, double *ms, std::string *error);

} // namespace bench
