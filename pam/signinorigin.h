#pragma once

#include <string>

#include <security/pam_modules.h>

// Who asks for a sign-in, and from where. A finger on the local reader
// answers only the person at the machine asking for herself: whoever stands
// at the machine would otherwise sign in somebody at a distance, and a
// touch meant for her own sign-in would answer somebody else's.
class SignInOrigin
{
public:
    // True, with the reason, if the finger must not be offered to `user`:
    // PAM_RHOST names another host than this one, the login session of
    // the program is a remote one, or the program does not run for `user`
    // at the machine (SignInRequester: another user's program asks, or the
    // user has no active session on a local seat).
    static bool mustWithhold(pam_handle_t *pamh, const std::string &user, std::string *why);
    // The PAM service and terminal, for the log: service "sudo", tty "/dev/pts/1".
    static std::string describe(pam_handle_t *pamh);

private:
    static bool isRemote(pam_handle_t *pamh, std::string *why);
};
