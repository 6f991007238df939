/*
 * Acts as a client of the net.reactivated.Fprint D-Bus API: it runs a mock polkit process, enrolls
 * a print by feeding scans to a virtual device over its control socket, and makes the short claim
 * and release that serves as a first use. Enrollment is the asynchronous part: the match on
 * EnrollStatus is in place before EnrollStart, and its callback passes each result to the waiting
 * loop through a struct on the caller's stack. Errors come back as text in *error.
 */
#include "fprintpeer.h"

#include "children.h"
#include "controlsocket.h"
#include "procstat.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace bench {

namespace {

const char *const fprintName = "net.reactivated.Fprint";
const char *const devicePath = "/net/reactivated/Fprint/Device/0";
const char *const deviceInterface = "net.reactivated.Fprint.Device";
const char *const polkitName = "org.freedesktop.PolicyKit1";
constexpr int64_t enrollTimeoutNs = 20000000000;

// Calls one method of the fixed device, with one string argument if text is not null. An empty
// text still counts: Claim with "" sends an argument, Release without text sends none.
bool deviceCall(sd_bus *bus, const char *method, std::string *error, const char *text = nullptr)
{
    sd_bus_error failure = SD_BUS_ERROR_NULL;
    const int r = text ? sd_bus_call_method(bus, fprintName, devicePath, deviceInterface, method,
                      &failure, nullptr, "s", text)
                       : sd_bus_call_method(bus, fprintName, devicePath, deviceInterface, method,
                           &failure, nullptr, "");
    if (r < 0)
        *error = std::string(method) + ": " + callError(failure, r);
    sd_bus_error_free(&failure);
    return r >= 0;
}

struct EnrollProgress
{
    std::string result;
    bool done = false;
    bool received = false;
};

int enrollStatus(sd_bus_message *message, void *data, sd_bus_error *)
{
    auto *progress = static_cast<EnrollProgress *>(data);
    const char *result = nullptr;
    // sd-bus stores a boolean of type b in an int, so a bool here would be too small.
    int done = 0;
    // A message of another shape leaves received false, and the loop goes on waiting until its
    // deadline.
    if (sd_bus_message_read(message, "sb", &result, &done) > 0) {
        progress->result = result;
        progress->done = done;
        progress->received = true;
    }
    return 0;
}

} // namespace

PolkitStandIn::~PolkitStandIn()
{
    stop();
}

bool PolkitStandIn::start(
    const std::string &address, const std::string &dir, NameWatch &watch, std::string *error)
{
    const std::string log = dir + "/polkit.log";
    m_pid = fork();
    // The child must leave through execl or _exit: returning would run the rest of the benchmark
    // twice.
    if (m_pid == 0) {
        const int logFile = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const int devNull = open("/dev/null", O_RDWR);
        if (logFile < 0 || devNull < 0)
            _exit(127);
        dup2(devNull, 0);
        dup2(logFile, 1);
        dup2(logFile, 2);
        // --system below makes dbusmock use the system bus, which this variable turns into the
        // private one.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
        // Debian's python, which has python3-dbusmock, whatever is first
        // on the path.
        execl("/usr/bin/python3", "python3", "-m", "dbusmock", "--system", "--template",
            POLKIT_TEMPLATE_PATH, static_cast<char *>(nullptr));
        _exit(127);
    }
    if (m_pid < 0) {
        *error = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    trackChild(m_pid);
    if (!watch.waitOwned(polkitName, m_pid, 20000000000)) {
        *error = "the polkit stand-in did not start (python3-dbusmock; " + log + ")";
        stop();
        return false;
    }
    sd_bus_message *call = nullptr;
    sd_bus_error failure = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(watch.bus(), &call, polkitName,
        "/org/freedesktop/PolicyKit1/Authority", "org.freedesktop.DBus.Mock", "SetAllowed");
    // Each step runs only if the one before it succeeded, so r keeps the first failure. The unref
    // below accepts the null left by a failed creation.
    if (r >= 0)
        r = sd_bus_message_append(call, "x", int64_t(0));
    if (r >= 0)
        r = sd_bus_message_append(call, "as", 3, "net.reactivated.fprint.device.verify",
            "net.reactivated.fprint.device.enroll", "net.reactivated.fprint.device.setusername");
    if (r >= 0)
        r = sd_bus_call(watch.bus(), call, 0, &failure, nullptr);
    sd_bus_message_unref(call);
    if (r < 0) {
        *error = "SetAllowed: " + callError(failure, r);
        sd_bus_error_free(&failure);
        stop();
        return false;
    }
    return true;
}

// endChild sets m_pid to -1, so the destructor's stop after an explicit one does nothing.
void PolkitStandIn::stop()
{
    endChild(&m_pid);
}

bool enrollWithVirtualDevice(sd_bus *bus, const std::string &socket, const std::string &user,
    const std::string &finger, const std::string &print, std::string *error)
{
    EnrollProgress progress;
    sd_bus_slot *slot = nullptr;
    int r = sd_bus_match_signal(bus, &slot, fprintName, devicePath, deviceInterface, "EnrollStatus",
        enrollStatus, &progress);
    if (r < 0) {
        *error = std::string("cannot subscribe: ") + std::strerror(-r);
        return false;
    }
    bool ok = deviceCall(bus, "Claim", error, user.c_str());
    const bool claimed = ok;
    ok = ok && deviceCall(bus, "EnrollStart", error, finger.c_str());
    // One scan at a time, each after the result of the one before.
    while (ok && !progress.done) {
        // Cleared before the scan is sent; the callback can set it again only inside
        // sd_bus_process.
        progress.received = false;
        if (!sendControlLine(socket, "SCAN " + print, nullptr)) {
            *error = "cannot reach the virtual device at " + socket;
            ok = false;
            break;
        }
        const int64_t deadline = monotonicNs() + enrollTimeoutNs;
        while (!progress.received && monotonicNs() < deadline) {
            // 0 means that nothing is left to handle: the loop then sleeps for at most 0.1 s, so
            // that the deadline is checked again even on a silent bus.
            r = sd_bus_process(bus, nullptr);
            if (r < 0)
                break;
            if (r == 0)
                sd_bus_wait(bus, 100000);
        }
        // Just two results let the loop go on or end well: enroll-stage-passed with done false,
        // and enroll-completed with done true.
        if (!progress.received || (progress.done && progress.result != "enroll-completed")
            || (!progress.done && progress.result != "enroll-stage-passed")) {
            *error = "enrollment: " + (progress.received ? progress.result : "no EnrollStatus");
            ok = false;
        }
    }
    std::string ignored;
    // Also after a failure, with its own error dropped so that *error keeps the first cause.
    if (claimed)
        deviceCall(bus, "Release", &ignored);
    // The match points to progress on this stack, so it must go before the return.
    sd_bus_slot_unref(slot);
    return ok;
}

// The device in GetDefaultDevice's reply is not read: the claim goes to the fixed devicePath.
bool claimAndRelease(sd_bus *bus, std::string *error)
{
    sd_bus_error failure = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call_method(bus, fprintName, "/net/reactivated/Fprint/Manager",
        "net.reactivated.Fprint.Manager", "GetDefaultDevice", &failure, nullptr, "");
    if (r < 0) {
        *error = "GetDefaultDevice: " + callError(failure, r);
        sd_bus_error_free(&failure);
        return false;
    }
    return deviceCall(bus, "Claim", error, "") && deviceCall(bus, "Release", error);
}

} // namespace bench
