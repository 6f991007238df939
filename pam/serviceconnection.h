#pragma once

#include "claimchannel.h"
#include "sdbusresource.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// The module's own connection to the fingerprint service on the system bus.
// Calls go to the unique name that owned the service's name when the
// connection was opened, and status signals are taken only from it: a
// restarted service, or any other connection sending look-alike signals, is
// never mistaken for the one holding the claim. Every call is bounded by
// the call bound and by the deadline in force, whichever comes first.
class ServiceConnection : public ClaimChannel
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
        LidClosed, // the lid was closed (only once watchLid() was called)
        Input, // the descriptor watched beside the bus can be read
    };

    explicit ServiceConnection(uint64_t callBoundUsec);
    ServiceConnection(const ServiceConnection &) = delete;
    ServiceConnection &operator=(const ServiceConnection &) = delete;

    // No call goes on past this point (CLOCK_MONOTONIC, microseconds).
    void setDeadline(uint64_t deadlineUsec) { m_deadlineUsec = deadlineUsec; }

    // Connects, starts the service by bus activation if it is not running,
    // and records its owner. Status signals for `id` are collected from here
    // on.
    bool open(const std::string &id, std::string *why);

    bool listFingers(const std::string &id, std::vector<std::string> *fingers, std::string *why);
    bool deviceClaimed(bool *claimed, std::string *why) override;
    bool claim(const std::string &id, bool claimed, std::string *why) override;
    bool stopVerify(std::string *why);

    // Starts an identification. Statuses from before its reply belong to an
    // earlier identification and are dropped.
    bool verify(std::string *why);
    // Waits until the deadline for the next status of the identification
    // started last, or until `inputFd` (when not -1) can be read. Once the
    // deadline has passed it only times out, whatever came in meanwhile.
    Wait waitForStatus(int32_t *code, std::string *why, int inputFd = -1);

    bool serviceLost() const { return m_serviceLost; }

    // Whether the laptop's lid is closed now (LidState), asked on this
    // connection within the call bound.
    bool lidClosed();
    // From here on a wait also ends when the lid closes.
    bool watchLid(std::string *why);

private:
    bool nameOwner(std::string *owner, std::string *why);
    // sd_bus_wait, also woken by `inputFd` (*input set then).
    int waitForBusOrInput(int inputFd, uint64_t timeoutUsec, bool *input);
    // The time a call may take now; zero once the deadline has passed.
    uint64_t callTimeout() const;
    // A method call to be sent within callTimeout(), which `timeout` is set
    // to; -ETIMEDOUT when the sign-in's time is up.
    int newCall(const char *destination, const char *path, const char *interface,
        const char *member, SdBusMessage *request, uint64_t *timeout) const;
    // A method of the service's object, on its owner; the reply must come from it.
    bool call(const char *interface, const char *method, std::string *why, SdBusMessage *reply,
        const char *types, ...);
    bool checkReplySender(sd_bus_message *reply, std::string *why) const;

    static int onOwnerChanged(sd_bus_message *message, void *self, sd_bus_error *error);
    static int onVerifyStatus(sd_bus_message *message, void *self, sd_bus_error *error);
    static int onVerifyReply(sd_bus_message *message, void *self, sd_bus_error *error);
    static int onLidChanged(sd_bus_message *message, void *self, sd_bus_error *error);

    const uint64_t m_callBoundUsec;
    uint64_t m_deadlineUsec = UINT64_MAX;
    // The slots come after the bus, so they are given back while it lives.
    SdBus m_bus;
    SdBusSlot m_ownerWatch;
    SdBusSlot m_statusWatch;
    SdBusSlot m_verifyCall;
    SdBusSlot m_lidWatch;
    std::string m_owner;
    std::string m_id;
    bool m_serviceLost = false;
    // Between sending Verify and its reply; statuses count only after it.
    bool m_verifyPending = false;
    std::string m_verifyError;
    std::deque<int32_t> m_statuses;
    bool m_watchingLid = false;
    bool m_lidClosed = false;
    // When the lid is read again (CLOCK_MONOTONIC, microseconds).
    uint64_t m_nextLidReadUsec = 0;
};
