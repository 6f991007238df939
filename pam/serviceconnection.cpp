/*
 * Carries one sign-in's talk with the fingerprint service over the system bus. open() finds or
 * starts the service and remembers its unique name; later calls go to that name and their replies
 * must come from it. verify() only sends its request, and the outcome arrives through
 * waitForStatus(), which runs the bus. The signal and reply handlers run from there and merely
 * leave flags, errors and codes in members, which the loop examines on its next pass. Calls are
 * bounded by the time left until m_deadlineUsec.
 */
#include "serviceconnection.h"

#include "lidstate.h"
#include "sdbuscall.h"
#include "statuscodes.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <ctime>

#include <poll.h>

const char ServiceConnection::serviceName[] = "org.tarnel.Authenticate.Fingerprint.Goodix";
const char ServiceConnection::objectPath[] = "/finger";
const char ServiceConnection::interfaceName[] = "org.tarnel.Authenticate.Fingerprint.Goodix";

namespace {

const char busName[] = "org.freedesktop.DBus";
const char busPath[] = "/org/freedesktop/DBus";
const char propertiesInterface[] = "org.freedesktop.DBus.Properties";
// Neither the kernel's lid state nor (for all that its interface says)
// logind's LidClosed announce a change: a waiting sign-in reads the lid again
// this often, and takes logind's announcements where they come.
constexpr uint64_t lidReadIntervalUsec = 250000;
// Upper limit for one lid reading, so that a slow answer from logind takes at most half a second
// out of the sign-in.
constexpr uint64_t lidCallBoundUsec = 500000;

// Unique names as the bus hands them out (":1.42"), checked before one goes
// into a match rule.
bool isUniqueName(const char *name)
{
    // A bare ":" is refused too. Since quotes and commas cannot pass, the name stays inside its
    // quoted value when open() builds the status rule.
    if (!name || name[0] != ':' || name[1] == '\0')
        return false;
    for (const char *c = name + 1; *c; ++c) {
        if (!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z')
                || *c == '.' || *c == '_' || *c == '-'))
            return false;
    }
    return true;
}

} // namespace

ServiceConnection::ServiceConnection(uint64_t callBoundUsec)
    : m_callBoundUsec(callBoundUsec)
{ }

// The smaller of the per-call bound and the time left: with a bound of 2 s and 1.5 s to go, the
// call gets 1500000. Zero means the time is up and must not reach sd_bus_call, which takes 0 as
// its own default timeout.
uint64_t ServiceConnection::callTimeout() const
{
    const uint64_t now = monotonicUsec();
    if (now >= m_deadlineUsec)
        return 0;
    return std::min(m_callBoundUsec, m_deadlineUsec - now);
}

int ServiceConnection::newCall(const char *destination, const char *path, const char *interface,
    const char *member, SdBusMessage *request, uint64_t *timeout) const
{
    *timeout = callTimeout();
    // Stops here rather than passing the zero on; callers chain on r, so the call is never sent.
    if (*timeout == 0)
        return -ETIMEDOUT;
    return sd_bus_message_new_method_call(
        m_bus.get(), out(*request), destination, path, interface, member);
}

// Must succeed before the other calls, which need the bus and m_owner. On failure it returns false
// with the reason in why.
bool ServiceConnection::open(const std::string &id, std::string *why)
{
    m_id = id;
    int r = sd_bus_open_system(out(m_bus));
    if (r < 0) {
        *why = std::string("cannot connect to the system bus: ") + std::strerror(-r);
        return false;
    }

    // Watched before the owner is asked for, so that no change slips
    // between the answer and the watch.
    const std::string ownerRule = std::string("type='signal',sender='") + busName + "',path='"
        + busPath + "',interface='" + busName + "',member='NameOwnerChanged',arg0='" + serviceName
        + "'";
    r = sd_bus_add_match(m_bus.get(), out(m_ownerWatch), ownerRule.c_str(),
        &ServiceConnection::onOwnerChanged, this);
    if (r < 0) {
        *why = std::string("cannot watch the service's name: ") + std::strerror(-r);
        return false;
    }

    // Asking first avoids a start request when the service already runs. After a start the owner
    // is asked for again, because the start reply does not carry the unique name.
    std::string owner;
    if (!nameOwner(&owner, why)) {
        // Not running: bus activation starts it, or says why it cannot.
        uint64_t timeout = 0;
        SdBusMessage request;
        SdBusError error;
        r = newCall(busName, busPath, busName, "StartServiceByName", &request, &timeout);
        if (r >= 0)
            r = sd_bus_message_append(request.get(), "su", serviceName, 0u);
        if (r >= 0)
            r = sd_bus_call(m_bus.get(), request.get(), timeout, error.get(), nullptr);
        if (r < 0) {
            *why = "the service is not running and cannot be started: " + sdBusErrorText(*error, r);
            return false;
        }
        if (!nameOwner(&owner, why))
            return false;
    }
    // From here the connection is tied to this one process. If another takes over the well-known
    // name, calls do not follow it; onOwnerChanged() reports the loss instead.
    m_owner = owner;

    const std::string statusRule = "type='signal',sender='" + m_owner + "',path='" + objectPath
        + "',interface='" + interfaceName + "',member='VerifyStatus'";
    r = sd_bus_add_match(m_bus.get(), out(m_statusWatch), statusRule.c_str(),
        &ServiceConnection::onVerifyStatus, this);
    if (r < 0) {
        *why = std::string("cannot watch the service's status signals: ") + std::strerror(-r);
        return false;
    }
    return true;
}

bool ServiceConnection::nameOwner(std::string *owner, std::string *why)
{
    uint64_t timeout = 0;
    SdBusMessage request;
    SdBusMessage reply;
    SdBusError error;
    int r = newCall(busName, busPath, busName, "GetNameOwner", &request, &timeout);
    if (r >= 0)
        r = sd_bus_message_append(request.get(), "s", serviceName);
    if (r >= 0)
        r = sd_bus_call(m_bus.get(), request.get(), timeout, error.get(), out(reply));
    // Points into reply and is valid only while that lives, hence the copy into owner before
    // returning.
    const char *name = nullptr;
    if (r >= 0)
        r = sd_bus_message_read(reply.get(), "s", &name);
    if (r >= 0 && !isUniqueName(name))
        r = -EBADMSG;
    if (r < 0) {
        *why = "the service's name has no owner: " + sdBusErrorText(*error, r);
        return false;
    }
    *owner = name;
    return true;
}

bool ServiceConnection::listFingers(
    const std::string &id, std::vector<std::string> *fingers, std::string *why)
{
    SdBusMessage reply;
    if (!call(interfaceName, "ListFingers", why, &reply, "s", id.c_str()))
        return false;
    // Cleared only once a reply is there, so a failed call leaves the caller's list untouched.
    fingers->clear();
    int r = sd_bus_message_enter_container(reply.get(), SD_BUS_TYPE_ARRAY, "s");
    const char *finger = nullptr;
    // A read gives 1 per string and 0 at the end of the array. A negative result ends the loop as
    // well, skips the exit and is reported below.
    while (r > 0 && (r = sd_bus_message_read(reply.get(), "s", &finger)) > 0)
        fingers->push_back(finger);
    if (r >= 0)
        r = sd_bus_message_exit_container(reply.get());
    if (r < 0) {
        *why = std::string("unreadable reply to ListFingers: ") + std::strerror(-r);
        return false;
    }
    return true;
}

bool ServiceConnection::deviceClaimed(bool *claimed, std::string *why)
{
    SdBusMessage reply;
    if (!call(propertiesInterface, "Get", why, &reply, "ss", interfaceName, "State"))
        return false;
    int32_t state = 0;
    // Properties.Get wraps its value in a variant, so the type inside it, a 32-bit integer, has to
    // be named as well.
    const int r = sd_bus_message_read(reply.get(), "v", "i", &state);
    if (r < 0) {
        *why = std::string("unreadable State property: ") + std::strerror(-r);
        return false;
    }
    *claimed = state == DeviceState::Claimed;
    return true;
}

// One method both takes and releases the device, depending on claimed. The flag goes as an int
// because sd-bus reads a "b" argument as one.
bool ServiceConnection::claim(const std::string &id, bool claimed, std::string *why)
{
    SdBusMessage reply;
    return call(interfaceName, "Claim", why, &reply, "sb", id.c_str(), int(claimed));
}

bool ServiceConnection::stopVerify(std::string *why)
{
    SdBusMessage reply;
    return call(interfaceName, "StopVerify", why, &reply, "");
}

// Returns as soon as the request is queued; true does not mean that the service accepted it. A
// refusal shows up later as Wait::Failed from waitForStatus().
bool ServiceConnection::verify(std::string *why)
{
    // Codes and errors left from an earlier try must not be taken for this one's result.
    m_statuses.clear();
    m_verifyError.clear();
    uint64_t timeout = 0;
    SdBusMessage request;
    int r = newCall(m_owner.c_str(), objectPath, interfaceName, "Verify", &request, &timeout);
    if (r >= 0)
        r = sd_bus_message_append(request.get(), "s", "");
    if (r >= 0)
        r = sd_bus_call_async(m_bus.get(), out(m_verifyCall), request.get(),
            &ServiceConnection::onVerifyReply, this, timeout);
    if (r < 0) {
        *why = std::string("cannot call Verify: ") + std::strerror(-r);
        return false;
    }
    // Until onVerifyReply() clears this, onVerifyStatus() drops signals. Messages from one sender
    // arrive in order, so a signal seen before the reply was sent before it and belongs to an
    // earlier verification.
    m_verifyPending = true;
    return true;
}

// Waits for bus traffic, for inputFd or for the time to pass, without processing a message. A
// negative inputFd means there is no input to watch. Errors come back as negative errno values on
// both paths.
int ServiceConnection::waitForBusOrInput(int inputFd, uint64_t timeoutUsec, bool *input)
{
    *input = false;
    if (inputFd < 0)
        return sd_bus_wait(m_bus.get(), timeoutUsec);
    const int busFd = sd_bus_get_fd(m_bus.get());
    if (busFd < 0)
        return busFd;
    // Asked anew for each wait, since the events change with the connection's state, for example
    // when output is still queued.
    const int events = sd_bus_get_events(m_bus.get());
    if (events < 0)
        return events;
    // The bus's own time (a call's reply due) counts as well as ours.
    uint64_t busUntil = UINT64_MAX;
    if (sd_bus_get_timeout(m_bus.get(), &busUntil) < 0)
        busUntil = UINT64_MAX;
    const uint64_t now = monotonicUsec();
    const uint64_t until = std::min(now + timeoutUsec, busUntil);
    // Rounded up, because poll counts in milliseconds: 1500 µs becomes 2 and 1 µs becomes 1.
    // Rounding down would turn the last fraction into a zero wait and make the caller's loop spin.
    // A moment already past gives 0.
    const uint64_t waitMs = until <= now ? 0 : (until - now + 999) / 1000;
    struct pollfd watched[2] = {{busFd, short(events), 0}, {inputFd, POLLIN, 0}};
    // Capped because poll takes an int and reads a negative one as no time limit. Waking early
    // does no harm, as waitForStatus() loops. A hang-up on inputFd sets revents too and so counts
    // as input.
    const int r = poll(watched, 2, int(std::min<uint64_t>(waitMs, INT_MAX)));
    if (r < 0)
        return -errno;
    *input = watched[1].revents != 0;
    return r;
}

// Returns the first event that concerns the sign-in. The order of the checks decides between
// events that are present together: deadline, Verify error, queued code, lost service, then lid.
ServiceConnection::Wait ServiceConnection::waitForStatus(
    int32_t *code, std::string *why, int inputFd)
{
    for (;;) {
        // The deadline comes first at every wake-up: a result read after it
        // (say, by a sign-in stopped and continued later) is a time-out.
        const uint64_t now = monotonicUsec();
        if (now >= m_deadlineUsec)
            return Wait::TimedOut;
        if (!m_verifyError.empty()) {
            *why = m_verifyError;
            return Wait::Failed;
        }
        // Looked at before m_serviceLost, so a code that came in before the service left is still
        // handed over. One is taken per call; the rest wait for the next.
        if (!m_statuses.empty()) {
            *code = m_statuses.front();
            m_statuses.pop_front();
            return Wait::Status;
        }
        if (m_serviceLost) {
            *why = "the service left the bus";
            return Wait::ServiceLost;
        }
        // The next reading is timed from after this one, so a slow reading does not bring the
        // following one closer.
        if (m_watchingLid && monotonicUsec() >= m_nextLidReadUsec) {
            m_lidClosed = lidClosed();
            m_nextLidReadUsec = monotonicUsec() + lidReadIntervalUsec;
        }
        if (m_lidClosed)
            return Wait::LidClosed;
        int r = sd_bus_process(m_bus.get(), nullptr);
        if (r < 0) {
            *why = std::string("the bus connection failed: ") + std::strerror(-r);
            return Wait::Failed;
        }
        // One message was handled and its handler may have changed a member, so the checks run
        // again. Waiting starts only when nothing is left to process; otherwise messages already
        // read into the queue could sit there unnoticed.
        if (r > 0)
            continue;
        uint64_t until = m_deadlineUsec;
        // With now at 1000000, the next lid reading at 1200000 and the deadline at 5000000, the
        // wait is 200000 µs. The now + 1 keeps until above now, so the unsigned subtraction below
        // cannot wrap round.
        if (m_watchingLid)
            until = std::min(until, std::max(m_nextLidReadUsec, now + 1));
        bool input = false;
        r = waitForBusOrInput(inputFd, until - now, &input);
        if (input)
            return Wait::Input;
        // A signal that interrupts the wait is no failure: the loop goes round and checks the
        // deadline again.
        if (r < 0 && r != -EINTR) {
            *why = std::string("the bus connection failed: ") + std::strerror(-r);
            return Wait::Failed;
        }
    }
}

bool ServiceConnection::lidClosed()
{
    return LidState::closed(m_bus.get(), std::min(lidCallBoundUsec, callTimeout()));
}

// Without this call waitForStatus() does not read the lid by itself.
bool ServiceConnection::watchLid(std::string *why)
{
    const int r = sd_bus_add_match(m_bus.get(), out(m_lidWatch), LidState::logindChangesMatch,
        &ServiceConnection::onLidChanged, this);
    if (r < 0) {
        *why = std::string("cannot watch the lid: ") + std::strerror(-r);
        return false;
    }
    m_watchingLid = true;
    // Zero is always due, so the next waitForStatus() reads the lid at once instead of waiting for
    // a change.
    m_nextLidReadUsec = 0;
    return true;
}

int ServiceConnection::onLidChanged(sd_bus_message *message, void *self, sd_bus_error *)
{
    auto *connection = static_cast<ServiceConnection *>(self);
    bool closed = false;
    bool known = false;
    if (!LidState::changeConcernsLid(message, &closed, &known))
        return 0;
    // An announcement that carries the new state is taken as it is. One that only says something
    // changed makes the next pass read the lid, without waiting out the interval.
    if (known)
        connection->m_lidClosed = closed;
    else
        connection->m_nextLidReadUsec = 0;
    return 0;
}

// Makes a blocking call on the service's object. The variable arguments must match the sd-bus
// signature in types, as the compiler does not check them. On success reply holds a message from
// the service.
bool ServiceConnection::call(const char *interface, const char *method, std::string *why,
    SdBusMessage *reply, const char *types, ...)
{
    const uint64_t timeout = callTimeout();
    if (timeout == 0) {
        *why = std::string(method) + " not called: the sign-in's time is up";
        return false;
    }
    SdBusError error;
    va_list arguments;
    va_start(arguments, types);
    const int r = callMethodv(m_bus.get(), m_owner.c_str(), objectPath, interface, method, timeout,
        reply, &error, types, arguments);
    va_end(arguments);
    if (r < 0) {
        *why = std::string(method) + " failed: " + sdBusErrorText(*error, r);
        return false;
    }
    // A reply from another sender is dropped, so the caller cannot read it by mistake after the
    // failure.
    if (!checkReplySender(reply->get(), why)) {
        reply->reset();
        return false;
    }
    return true;
}

// Compares unique names, which is why m_owner holds the one from nameOwner() and not the
// well-known name.
bool ServiceConnection::checkReplySender(sd_bus_message *reply, std::string *why) const
{
    const char *sender = sd_bus_message_get_sender(reply);
    if (sender && m_owner == sender)
        return true;
    *why = std::string("a reply came from ") + (sender ? sender : "nobody")
        + " instead of the service";
    return false;
}

int ServiceConnection::onOwnerChanged(sd_bus_message *message, void *self, sd_bus_error *)
{
    auto *connection = static_cast<ServiceConnection *>(self);
    const char *sender = sd_bus_message_get_sender(message);
    const char *name = nullptr;
    const char *oldOwner = nullptr;
    const char *newOwner = nullptr;
    if (!sender || std::strcmp(sender, busName) != 0
        || sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0
        || std::strcmp(name, serviceName) != 0)
        return 0;
    // The signal caused by open() starting the service is handled later, when m_owner already
    // equals the new owner, and so passes. An empty new owner, meaning the name was given up,
    // differs and counts as lost.
    if (connection->m_owner != newOwner)
        connection->m_serviceLost = true;
    return 0;
}

int ServiceConnection::onVerifyStatus(sd_bus_message *message, void *self, sd_bus_error *)
{
    auto *connection = static_cast<ServiceConnection *>(self);
    const char *sender = sd_bus_message_get_sender(message);
    const char *path = sd_bus_message_get_path(message);
    if (!sender || connection->m_owner != sender || !path || std::strcmp(path, objectPath) != 0
        || !sd_bus_message_is_signal(message, interfaceName, "VerifyStatus")
        || connection->m_verifyPending)
        return 0;
    const char *id = nullptr;
    int32_t code = 0;
    const char *text = nullptr;
    // Codes for an id other than the one given to open() are ignored. The comparison comes after a
    // successful read, because id is still null before it.
    if (sd_bus_message_read(message, "sis", &id, &code, &text) < 0 || connection->m_id != id)
        return 0;
    connection->m_statuses.push_back(code);
    return 0;
}

int ServiceConnection::onVerifyReply(sd_bus_message *message, void *self, sd_bus_error *)
{
    auto *connection = static_cast<ServiceConnection *>(self);
    connection->m_verifyPending = false;
    // Also set when no answer came in time, since sd-bus then delivers an error reply of its own.
    // This check comes first because such a reply is not from the service, and the sender check
    // would hide the real reason.
    const sd_bus_error *error = sd_bus_message_get_error(message);
    std::string why;
    if (error)
        connection->m_verifyError = "Verify failed: " + sdBusErrorText(*error, EIO);
    else if (!connection->checkReplySender(message, &why))
        connection->m_verifyError = why;
    return 0;
}
