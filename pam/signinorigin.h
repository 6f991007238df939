#pragma once

#include <string>

#include <security/pam_modules.h>

// Where the person signing in is. A finger on the local reader must never
// answer for somebody at a distance: whoever stands at the machine would
// sign them in.
class SignInOrigin
{
public:
    // True, with the reason, if the sign-in comes over the network: PAM_RHOST
    // names another host than this one, or the login session is a remote one.
    static bool isRemote(pam_handle_t *pamh, std::string *why);
    // The PAM service and terminal, for the log: service "sudo", tty "/dev/pts/1".
    static std::string describe(pam_handle_t *pamh);
};
