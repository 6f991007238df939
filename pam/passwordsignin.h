#pragma once

#include <string>

#include <security/pam_modules.h>

class ModuleLog;

// The line after the password ("password-signed-in"): the stack has granted
// the sign-in, and if the finger did not grant it and a password was given
// (PAM_AUTHTOK), the password did, so the finger may be offered again.
// Never changes the outcome.
class PasswordSignIn
{
public:
    // Set by a finger sign-in on the PAM handle, seen by the line after it.
    static const char fingerGrantedKey[];
    static void markFingerGranted(pam_handle_t *pamh);

    // Records the sign-in; PAM_IGNORE whatever happens.
    static int record(pam_handle_t *pamh, const std::string &user, const ModuleLog &log);
};
