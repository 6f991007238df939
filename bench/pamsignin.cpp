// bench-pam-signin: signs a user in through a PAM service again and again,
// touching the simulated sensor when the module asks for the finger, and
// prints for each sign-in the time from the touch to pam_authenticate's
// success, in microseconds, one line each. Run under pam_wrapper
// (LD_PRELOAD, PAM_WRAPPER=1, PAM_WRAPPER_SERVICE_DIR), in the daemon's
// sandbox so that the module sees the daemon's template root.
//
//   bench-pam-signin SERVICE USER SIMULATOR-DIR FINGER COUNT
#include <security/pam_appl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

struct Session
{
    std::string simulatorDir;
    std::string finger;
    int64_t touchedNs = 0;
    bool touchFailed = false;
};

int64_t monotonicNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// One control command to the simulator; its reply line.
std::string simulatorCommand(const std::string &dir, const std::string &line)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string path = dir + "/control";
    if (fd < 0 || path.size() >= sizeof address.sun_path) {
        if (fd >= 0)
            close(fd);
        return "error: no socket";
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        const std::string request = line + '\n';
        bool sent = write(fd, request.data(), request.size()) == ssize_t(request.size());
        char c;
        while (sent && read(fd, &c, 1) == 1 && c != '\n')
            reply.push_back(c);
    }
    close(fd);
    return reply;
}

// The module asks for the finger as it sends its Verify call; the finger
// lands once the sensor is armed, as a person's finger does (the sensor
// ignores a touch while nothing waits for one).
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
            const int64_t deadline = monotonicNs() + 5000000000;
            while (simulatorCommand(session->simulatorDir, "pending").find("identify=1")
                    == std::string::npos
                && monotonicNs() < deadline)
                usleep(100);
            session->touchedNs = monotonicNs();
            session->touchFailed
                = simulatorCommand(session->simulatorDir, "touch " + session->finger)
                != "ok identify";
        }
    }
    *responses = static_cast<struct pam_response *>(calloc(size_t(count), sizeof **responses));
    return *responses ? PAM_SUCCESS : PAM_BUF_ERR;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: bench-pam-signin SERVICE USER SIMULATOR-DIR FINGER COUNT\n");
        return 2;
    }
    Session session;
    session.simulatorDir = argv[3];
    session.finger = argv[4];
    const int count = std::atoi(argv[5]);
    const struct pam_conv conv = {conversation, &session};
    for (int i = 0; i < count; ++i) {
        pam_handle_t *handle = nullptr;
        int result = pam_start(argv[1], argv[2], &conv, &handle);
        session.touchedNs = 0;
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
            return 1;
        }
        std::printf("%.1f\n", double(doneNs - session.touchedNs) / 1e3);
        std::fflush(stdout);
    }
    return 0;
}
