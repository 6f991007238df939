#include "passwordsignin.h"

#include "modulelog.h"
#include "quotedname.h"
#include "signinrecord.h"
#include "userid.h"

#include <ctime>

const char PasswordSignIn::fingerGrantedKey[] = "goodix-finger-granted";

void PasswordSignIn::markFingerGranted(pam_handle_t *pamh)
{
    // Any non-null pointer will do; it is never freed or read.
    static const char granted = 1;
    pam_set_data(pamh, fingerGrantedKey, const_cast<char *>(&granted), nullptr);
}

int PasswordSignIn::record(pam_handle_t *pamh, const std::string &user, const ModuleLog &log)
{
    const void *granted = nullptr;
    if (pam_get_data(pamh, fingerGrantedKey, &granted) == PAM_SUCCESS && granted) {
        log.debug(
            "the finger signed %s in: no password sign-in to record", quotedName(user).c_str());
        return PAM_IGNORE;
    }
    // Only a password given in this sign-in counts: a finger through another
    // module (pam_fprintd, to the bridge) gives none, nor does an account
    // without a password.
    const void *password = nullptr;
    if (pam_get_item(pamh, PAM_AUTHTOK, &password) != PAM_SUCCESS || !password) {
        log.debug(
            "no password given for %s: no password sign-in to record", quotedName(user).c_str());
        return PAM_IGNORE;
    }
    uid_t uid = 0;
    std::string why;
    SignInRecord record;
    if (!userId(user, &uid, &why)
        || !record.addPasswordSignIn(uid, int64_t(std::time(nullptr)), &why)) {
        log.error(
            "cannot record the password sign-in of %s: %s", quotedName(user).c_str(), why.c_str());
        return PAM_IGNORE;
    }
    log.debug("password sign-in of %s recorded", quotedName(user).c_str());
    return PAM_IGNORE;
}
