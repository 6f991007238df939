// bench-pam-signin: signs a user in through a PAM service again and again,
// touching the sensor when the module asks for the finger, and prints for
// each sign-in the time from the touch to pam_authenticate's success, in
// microseconds, one line each. Run under pam_wrapper (LD_PRELOAD,
// PAM_WRAPPER=1, PAM_WRAPPER_SERVICE_DIR); for pam_goodix in the daemon's
// sandbox, so that the module sees the daemon's template root.
//
//   bench-pam-signin SERVICE USER COUNT --simulator DIR FINGER [--finger-needed]
//   bench-pam-signin SERVICE USER COUNT --virtual SOCKET PRINT --finger-needed
//
// The touch is the simulated sensor's "touch FINGER" or the virtual device's
// "SCAN PRINT". With --finger-needed the touch also waits until the device
// of the desktops' fingerprint API on the system bus says it needs a finger.
#include "controlsocket.h"

#include <security/pam_appl.h>
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

constexpr int64_t armTimeoutNs = 5000000000;

struct Session
{
    bool simulator = true;
    std::string socket; // the control socket
    std::string finger;
    sd_bus *bus = nullptr; // set with --finger-needed
    bool fingerNeeded = false;
    int64_t touchedNs = 0;
    bool touchFailed = false;
};

int64_t monotonicNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int propertiesChanged(sd_bus_message *message, void *data, sd_bus_error *)
{
    auto *session = static_cast<Session *>(data);
    if (sd_bus_message_skip(message, "s") < 0
        || sd_bus_message_enter_container(message, 'a', "{sv}") <= 0)
        return 0;
    while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
        const char *name = nullptr;
        if (sd_bus_message_read(message, "s", &name) < 0)
            return 0;
        int needed = 0;
        if (std::strcmp(name, "finger-needed") == 0
            && sd_bus_message_read(message, "v", "b", &needed) >= 0)
            session->fingerNeeded = needed;
        else if (sd_bus_message_skip(message, "v") < 0)
            return 0;
        sd_bus_message_exit_container(message);
    }
    return 0;
}

// Waits until the sensor waits for a finger: the simulator has a pending
// identification, the device said it needs a finger (where that is
// followed), or time ran out.
void waitUntilArmed(Session *session)
{
    const int64_t deadline = monotonicNs() + armTimeoutNs;
    while (session->bus && !session->fingerNeeded && monotonicNs() < deadline) {
        const int r = sd_bus_process(session->bus, nullptr);
        if (r < 0)
            break;
        if (r == 0)
            sd_bus_wait(session->bus, 100000);
    }
    std::string reply;
    while (session->simulator
        && (!bench::sendControlLine(session->socket, "pending", &reply)
            || reply.find("identify=1") == std::string::npos)
        && monotonicNs() < deadline)
        usleep(100);
}

// The module asks for the finger as it starts the identification; the
// finger lands once the sensor is armed, as a person's finger does (the
// sensor ignores a touch while nothing waits for one).
int conversation(
    int count, const struct pam_message **messages, struct pam_response **responses, void *data)
{
    auto *session = static_cast<Session *>(data);
    for (int i = 0; i < count; ++i) {
        if (messages[i]->msg_style != PAM_TEXT_INFO && messages[i]->msg_style != PAM_ERROR_MSG) {
            *responses = nullptr;
            return PAM_CONV_ERR;
        }
        if (messages[i]->msg_style == PAM_TEXT_INFO && session->touchedNs == 0) {
            waitUntilArmed(session);
            session->touchedNs = monotonicNs();
            std::string reply;
            session->touchFailed = session->simulator
                ? !bench::sendControlLine(session->socket, "touch " + session->finger, &reply)
                    || reply != "ok identify"
                : !bench::sendControlLine(session->socket, "SCAN " + session->finger, nullptr);
        }
    }
    *responses = static_cast<struct pam_response *>(calloc(size_t(count), sizeof **responses));
    return *responses ? PAM_SUCCESS : PAM_BUF_ERR;
}

int usage()
{
    std::fprintf(stderr,
        "usage: bench-pam-signin SERVICE USER COUNT --simulator DIR FINGER [--finger-needed]\n"
        "       bench-pam-signin SERVICE USER COUNT --virtual SOCKET PRINT --finger-needed\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 7 && argc != 8)
        return usage();
    Session session;
    const std::string source = argv[4];
    if (source != "--simulator" && source != "--virtual")
        return usage();
    session.simulator = source == "--simulator";
    session.socket = session.simulator ? std::string(argv[5]) + "/control" : argv[5];
    session.finger = argv[6];
    if (argc == 8) {
        if (std::strcmp(argv[7], "--finger-needed") != 0)
            return usage();
        const int r = sd_bus_open_system(&session.bus);
        if (r >= 0)
            sd_bus_match_signal(session.bus, nullptr, "net.reactivated.Fprint",
                "/net/reactivated/Fprint/Device/0", "org.freedesktop.DBus.Properties",
                "PropertiesChanged", propertiesChanged, &session);
        if (r < 0) {
            std::fprintf(stderr, "bench-pam-signin: no system bus: %s\n", std::strerror(-r));
            return 1;
        }
    } else if (!session.simulator) {
        return usage();
    }
    const int count = std::atoi(argv[3]);
    const struct pam_conv conv = {conversation, &session};
    int status = 0;
    for (int i = 0; i < count && status == 0; ++i) {
        pam_handle_t *handle = nullptr;
        int result = pam_start(argv[1], argv[2], &conv, &handle);
        session.touchedNs = 0;
        // A finger-needed of an earlier sign-in is over: this one's comes
        // after its own identification started.
        session.fingerNeeded = false;
        if (result == PAM_SUCCESS)
            result = pam_authenticate(handle, 0);
        const int64_t doneNs = monotonicNs();
        pam_end(handle, result);
        if (result != PAM_SUCCESS || session.touchedNs == 0 || session.touchFailed) {
            std::fprintf(stderr, "bench-pam-signin: sign-in %d: %s%s\n", i + 1,
                pam_strerror(nullptr, result),
                session.touchedNs == 0    ? " (no request for the finger)"
                    : session.touchFailed ? " (the touch failed)"
                                          : "");
            status = 1;
            break;
        }
        std::printf("%.1f\n", double(doneNs - session.touchedNs) / 1e3);
        std::fflush(stdout);
    }
    sd_bus_flush_close_unref(session.bus);
    return status;
}
