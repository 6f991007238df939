/*
 * Decides whether a finger may answer a sign-in request, from the asker's real uid and the
 * sessions logind lists. judgeProcess reads that uid from /proc and hands it to judge, which
 * settles root and foreign askers without touching the bus. Only a user asking for herself leads
 * to a LoginManager, whose methods must run in order: open, present, activeAtSeat. Once connected,
 * a query that fails ends in Unknown, a withheld verdict, with the reason in why.
 */
#include "signinrequester.h"

#include "quotedname.h"
#include "sdbuscall.h"
#include "sdbusresource.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

const char busName[] = "org.freedesktop.DBus";
const char busPath[] = "/org/freedesktop/DBus";
const char loginName[] = "org.freedesktop.login1";
const char loginPath[] = "/org/freedesktop/login1";
const char managerInterface[] = "org.freedesktop.login1.Manager";
const char sessionInterface[] = "org.freedesktop.login1.Session";
const char propertiesInterface[] = "org.freedesktop.DBus.Properties";

// "\"bob\" (uid 1001)", or the uid alone for one without a name.
std::string person(uid_t uid)
{
    const std::string number = "uid " + std::to_string(uid);
    struct passwd entry;
    struct passwd *found = nullptr;
    // Holds the strings that entry points to; an entry too long for it makes the lookup fail, and
    // the uid alone is returned.
    std::vector<char> buffer(16384);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return number;
    return quotedName(found->pw_name) + " (" + number + ")";
}

// The login manager over the system bus, every call within one deadline.
class LoginManager
{
public:
    explicit LoginManager(uint64_t timeoutUsec)
        : m_deadlineUsec(monotonicUsec() + timeoutUsec)
    { }

    bool open(std::string *why)
    {
        const int r = sd_bus_open_system(out(m_bus));
        if (r < 0) {
            *why = std::string("cannot connect to the system bus: ") + std::strerror(-r);
            return false;
        }
        return true;
    }

    // Whether logind runs here: its name has an owner, or the bus can start it.
    bool present(bool *present, std::string *why)
    {
        SdBusMessage reply;
        if (!call(busName, busPath, busName, "NameHasOwner", &reply, why, "s", loginName))
            return false;
        int owned = 0;
        if (sd_bus_message_read(reply.get(), "b", &owned) < 0) {
            *why = "unreadable reply to NameHasOwner";
            return false;
        }
        if (owned) {
            *present = true;
            return true;
        }
        // No owner yet is not absence: a logind the bus can start counts as present, since a call
        // to its name starts it. The new reply replaces the first, which is freed.
        if (!call(busName, busPath, busName, "ListActivatableNames", &reply, why, ""))
            return false;
        *present = false;
        int r = sd_bus_message_enter_container(reply.get(), SD_BUS_TYPE_ARRAY, "s");
        const char *name = nullptr;
        // Reads to the end of the array even after a match, so r ends at 0 for a complete list and
        // below 0 for a broken one.
        while (r > 0 && (r = sd_bus_message_read(reply.get(), "s", &name)) > 0) {
            if (std::strcmp(name, loginName) == 0)
                *present = true;
        }
        if (r < 0) {
            *why = "unreadable reply to ListActivatableNames";
            return false;
        }
        return true;
    }

    // Whether the user has an active session on a seat of this machine
    // that is not a remote one.
    bool activeAtSeat(uid_t uid, bool *atSeat, std::string *why)
    {
        SdBusMessage reply;
        if (!call(loginName, loginPath, managerInterface, "ListSessions", &reply, why, ""))
            return false;
        std::vector<std::string> sessions;
        int r = sd_bus_message_enter_container(reply.get(), SD_BUS_TYPE_ARRAY, "(susso)");
        while (r > 0) {
            const char *id = nullptr, *name = nullptr, *seat = nullptr, *path = nullptr;
            uint32_t owner = 0;
            r = sd_bus_message_read(reply.get(), "(susso)", &id, &owner, &name, &seat, &path);
            // At the end of the array the read gives 0 and no values, hence the test of r first.
            // An empty seat string means a session without a seat.
            if (r > 0 && owner == uid && seat && *seat)
                sessions.push_back(path);
        }
        if (r < 0) {
            *why = "unreadable reply to ListSessions";
            return false;
        }
        *atSeat = false;
        for (const std::string &path : sessions) {
            bool active = false;
            bool remote = true;
            // Both properties must be readable: one failed read ends the check with an error
            // instead of moving on to the next session.
            if (!flag(path, "Active", &active, why) || !flag(path, "Remote", &remote, why))
                return false;
            if (active && !remote) {
                *atSeat = true;
                return true;
            }
        }
        return true;
    }

private:
    bool flag(const std::string &path, const char *property, bool *value, std::string *why)
    {
        SdBusMessage reply;
        if (!call(loginName, path.c_str(), propertiesInterface, "Get", &reply, why, "ss",
                sessionInterface, property))
            return false;
        // sd-bus stores a boolean as an int, so a bool here would be written past its end.
        int flag = 0;
        if (sd_bus_message_read(reply.get(), "v", "b", &flag) < 0) {
            *why = std::string("unreadable session property ") + property;
            return false;
        }
        *value = flag;
        return true;
    }

    bool call(const char *destination, const char *path, const char *interface, const char *method,
        SdBusMessage *reply, std::string *why, const char *types, ...)
    {
        const uint64_t now = monotonicUsec();
        // Keeps the subtraction below from wrapping round and, at equality, from giving 0, which
        // sd-bus takes as its default timeout. With 3000000 allowed and 1000000 used, the next
        // call gets 2000000.
        if (now >= m_deadlineUsec) {
            *why = std::string(method) + " not called: the login manager's time is up";
            return false;
        }
        SdBusError error;
        va_list arguments;
        va_start(arguments, types);
        const int r = callMethodv(m_bus.get(), destination, path, interface, method,
            m_deadlineUsec - now, reply, &error, types, arguments);
        va_end(arguments);
        if (r < 0) {
            *why = std::string(method) + " failed: " + sdBusErrorText(*error, r);
            return false;
        }
        return true;
    }

    // A point on the monotonic clock, fixed at construction, so setting the wall clock neither
    // shortens nor extends it.
    const uint64_t m_deadlineUsec;
    SdBus m_bus;
};

} // namespace

// The order of the tests matters: uid 0 asking for uid 0 is RootProgram, and uid 1001 asking for
// uid 1000 is OtherUser wherever either sits. Bus errors go to a local string first, so why is
// written only with a withheld verdict.
SignInRequester::Verdict SignInRequester::judge(
    uid_t requester, uid_t user, std::string *why, uint64_t timeoutUsec)
{
    if (requester == 0)
        return Verdict::RootProgram;
    if (requester != user) {
        *why = "asked by " + person(requester) + ", who is not " + person(user);
        return Verdict::OtherUser;
    }
    LoginManager logins(timeoutUsec);
    std::string failure;
    // Without a system bus there is no login manager either.
    if (!logins.open(&failure))
        return Verdict::NoLoginManager;
    bool present = false;
    // From here on only a clear no gives NoLoginManager; a bus that is connected but does not
    // answer in time withholds the finger.
    if (!logins.present(&present, &failure)) {
        *why = "cannot tell whether the login manager runs: " + failure;
        return Verdict::Unknown;
    }
    if (!present)
        return Verdict::NoLoginManager;
    bool atSeat = false;
    if (!logins.activeAtSeat(user, &atSeat, &failure)) {
        *why
            = "cannot ask the login manager about the sessions of " + person(user) + ": " + failure;
        return Verdict::Unknown;
    }
    if (!atSeat) {
        *why = "asked by " + person(requester) + ", who has no active session on a local seat";
        return Verdict::NotAtSeat;
    }
    return Verdict::AtSeat;
}

SignInRequester::Verdict SignInRequester::judgeProcess(
    pid_t pid, uid_t user, std::string *why, uint64_t timeoutUsec)
{
    // The starting 0 is root's uid, so judge must not run unless realUid has replaced it.
    uid_t requester = 0;
    if (!realUid(pid, &requester, why))
        return Verdict::Unknown;
    return judge(requester, user, why, timeoutUsec);
}

bool SignInRequester::realUid(pid_t pid, uid_t *uid, std::string *why)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    FILE *status = std::fopen(path.c_str(), "re");
    if (!status) {
        *why = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    bool found = false;
    char line[256];
    while (!found && std::fgets(line, sizeof line, status)) {
        unsigned long value = 0;
        // A line "Uid: 1000 0 0 0" gives 1000: the scan skips the blank and stops after the first
        // number, so the effective uid behind it plays no part.
        if (std::strncmp(line, "Uid:", 4) == 0 && std::sscanf(line + 4, "%lu", &value) == 1) {
            *uid = uid_t(value);
            found = true;
        }
    }
    std::fclose(status);
    if (!found)
        *why = path + " names no real uid";
    return found;
}
