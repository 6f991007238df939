#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>

// The module's own connection to the fingerprint service on the system bus.
// Calls go to the unique name that owned the service's name when the
// connection was opened, and status signals are taken only from it: a
// restarted service, or any other connection sending look-alike signals, is
// never mistaken for the one holding the claim.
class ServiceConnection
{
public:
    static const char serviceName[];
    static const char objectPath[];
    static const char interfaceName[];

    enum class Wait {
        Status, // a VerifyStatus for the id arrived: its code is given
        TimedOut,
        ServiceLost, // the owner of the service's name left or changed
        Failed, // the bus connection broke, or Verify itself was refused
    };

    explicit ServiceConnection(uint64_t callTimeoutUsec);
    ~ServiceConnection();
    ServiceConnection(const ServiceConnection &) = delete;
    ServiceConnection &operator=(const ServiceConnection &) = delete;

    // Connects, starts the service by bus activation if it is not running,
    // and records its owner. Status signals for `id` are collected from here
    // on.
    bool open(const std::string &id, std::string *why);

    bool listFingers(const std::string &id, std::vector<std::string> *fingers, std::string *why);
    bool state(int32_t *value, std::string *why);
    bool claim(const std::string &id, bool claimed, std::string *why);
    bool stopVerify(std::string *why);

    // Starts an identification. Statuses from before its reply belong to an
    // earlier identification and are dropped.
    bool verify(std::string *why);
    // Waits until the deadline (CLOCK_MONOTONIC, microseconds) for the next
    // status of the identification started last.
    Wait waitForStatus(uint64_t deadlineUsec, int32_t *code, std::string *why);

    bool serviceLost() const { return m_serviceLost; }

    // CLOCK_MONOTONIC in microseconds, the clock of waitForStatus's deadline.
    static uint64_t monotonicUsec();

private:
    bool nameOwner(std::string *owner, std::string *why);
    // A method of the service's object, on its owner; the reply must come from it.
    bool call(const char *interface, const char *method, std::string *why, sd_bus_message **reply,
        const char *types, ...);
    bool checkReplySender(sd_bus_message *reply, std::string *why) const;

    static int onOwnerChanged(sd_bus_message *message, void *self, sd_bus_error *error);
    static int onVerifyStatus(sd_bus_message *message, void *self, sd_bus_error *error);
    static int onVerifyReply(sd_bus_message *message, void *self, sd_bus_error *error);

    uint64_t m_callTimeoutUsec;
    sd_bus *m_bus = nullptr;
    std::string m_owner;
    std::string m_id;
    bool m_serviceLost = false;
    // Between sending Verify and its reply; statuses count only after it.
    bool m_verifyPending = false;
    std::string m_verifyError;
    std::deque<int32_t> m_statuses;
};
