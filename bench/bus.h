// The private system-type bus the benchmark runs on, and the sd-bus client
// side: connections, name watching and the calls that are measured.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <systemd/sd-bus.h>
#include <vector>

namespace bench {

// A dbus-daemon of the system type listening in a folder of the benchmark,
// letting anyone own any name and call anything (fprintd needs no policy).
class PrivateBus
{
public:
    ~PrivateBus();
    // serviceDir: .service files of services the bus starts on demand, with
    // environment (NAME=VALUE) set and the names in unset removed from what
    // the bus and so the services it starts inherit.
    bool start(const std::string &dir, std::string *error, const std::string &serviceDir = {},
        const std::vector<std::string> &environment = {},
        const std::vector<std::string> &unset = {});
    void stop();
    const std::string &address() const { return m_address; }

private:
    std::string m_address;
    pid_t m_pid = -1;
};

// A client connection to the bus at address, or nullptr (error set).
sd_bus *connectTo(const std::string &address, std::string *error);

// One unit of a client's work: a call, or a cycle of calls.
using Operation = std::function<bool(sd_bus *bus, std::string *error)>;

// Text of a failed call: the bus error's name and message, or errno's text.
std::string callError(const sd_bus_error &error, int r);

// Follows NameOwnerChanged for every name, so that a start can wait for the
// name to be taken and a stop for it to be free again.
class NameWatch
{
public:
    ~NameWatch();
    bool open(const std::string &address, std::string *error);
    sd_bus *bus() const { return m_bus; }

    // Wait until the name has an owner (or no owner), while pid (if given)
    // lives, for at most timeoutNs; true if it happened.
    bool waitOwned(const std::string &name, pid_t pid, int64_t timeoutNs);
    bool waitReleased(const std::string &name, int64_t timeoutNs);
    bool isOwned(const std::string &name) const;

private:
    static int changed(sd_bus_message *message, void *self, sd_bus_error *error);
    bool waitFor(const std::string &name, bool owned, pid_t pid, int64_t timeoutNs);

    sd_bus *m_bus = nullptr;
    std::map<std::string, std::string> m_owners;
};

} // namespace bench
