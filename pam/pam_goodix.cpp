// The PAM entry points of pam_goodix.so: sign-in with a finger on the reader
// served by goodix-fpd. See pam_goodix(8).
#include "conversation.h"
#include "fingerauthentication.h"
#include "modulelog.h"
#include "moduleoptions.h"
#include "passwordsignin.h"

#include <new>

#include <security/pam_ext.h>
#include <security/pam_modules.h>

#define GOODIX_PAM_EXPORT extern "C" __attribute__((visibility("default")))

GOODIX_PAM_EXPORT int pam_sm_authenticate(
    pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    // Loaded into foreign programs (login, sudo, greeters): no exception may
    // leave this function.
    try {
        const ModuleOptions options = ModuleOptions::parse(argc, argv);
        const ModuleLog log(pamh, options.debug);
        for (const std::string &complaint : options.complaints)
            log.error("%s", complaint.c_str());

        const char *user = nullptr;
        if (pam_get_user(pamh, &user, nullptr) != PAM_SUCCESS || !user || !*user) {
            log.error("no user name to sign in");
            return PAM_USER_UNKNOWN;
        }
        if (options.passwordSignedIn)
            return PasswordSignIn::record(pamh, user, log);
        const Conversation conversation(pamh, (flags & PAM_SILENT) != 0);
        FingerAuthentication authentication(pamh, user, options, log, conversation);
        return authentication.run();
    } catch (const std::bad_alloc &) {
        return PAM_BUF_ERR;
    } catch (...) {
        return PAM_SERVICE_ERR;
    }
}

GOODIX_PAM_EXPORT int pam_sm_setcred(pam_handle_t *, int, int, const char **)
{
    return PAM_SUCCESS;
}
