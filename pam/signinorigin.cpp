#include "signinorigin.h"

#include "quotedname.h"
#include "signinrequester.h"

#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include <security/pam_ext.h>
#include <systemd/sd-login.h>

namespace {

bool isLocalHost(const char *host)
{
    return std::strcmp(host, "localhost") == 0 || std::strcmp(host, "127.0.0.1") == 0
        || std::strcmp(host, "::1") == 0;
}

} // namespace

bool SignInOrigin::isRemote(pam_handle_t *pamh, std::string *why)
{
    const void *item = nullptr;
    if (pam_get_item(pamh, PAM_RHOST, &item) == PAM_SUCCESS && item) {
        const char *host = static_cast<const char *>(item);
        if (*host && !isLocalHost(host)) {
            *why = "the sign-in comes from the remote host " + quotedName(host);
            return true;
        }
    }
    // A program outside any login session (login itself before its
    // session, every program on a machine without a login manager) is left
    // to the requester's rule.
    char *session = nullptr;
    if (sd_pid_get_session(0, &session) >= 0) {
        const bool remote = sd_session_is_remote(session) > 0;
        if (remote)
            *why = "the sign-in runs in the remote login session " + quotedName(session);
        std::free(session);
        return remote;
    }
    return false;
}

bool SignInOrigin::mustWithhold(pam_handle_t *pamh, const std::string &user, std::string *why)
{
    if (isRemote(pamh, why))
        return true;
    struct passwd entry;
    struct passwd *found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        *why = "no such user";
        return true;
    }
    // The real uid is the one of whoever started the program: su and sudo
    // run as root but keep the real uid of the person who typed them.
    return !SignInRequester::offered(SignInRequester::judge(getuid(), found->pw_uid, why));
}

std::string SignInOrigin::describe(pam_handle_t *pamh)
{
    const void *service = nullptr;
    const void *tty = nullptr;
    pam_get_item(pamh, PAM_SERVICE, &service);
    pam_get_item(pamh, PAM_TTY, &tty);
    return "service " + (service ? quotedName(static_cast<const char *>(service)) : "unknown")
        + ", tty " + (tty ? quotedName(static_cast<const char *>(tty)) : "none");
}
