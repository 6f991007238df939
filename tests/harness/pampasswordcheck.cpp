// pam_password_check.so password=WORD [try_first_pass]: the password module
// after pam_goodix in the tests' stacks, in the place of pam_unix. It takes
// the password as pam_unix does, through libpam's pam_get_authtok (which
// uses the one handed on, with try_first_pass, or asks "Password: "), and
// compares it with its argument.
#include <cstring>

#include <security/pam_ext.h>
#include <security/pam_modules.h>

extern "C" __attribute__((visibility("default"))) int pam_sm_authenticate(
    pam_handle_t *pamh, int, int argc, const char **argv)
{
    const char *expected = nullptr;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "password=", 9) == 0)
            expected = argv[i] + 9;
    }
    const char *typed = nullptr;
    const int r = pam_get_authtok(pamh, PAM_AUTHTOK, &typed, nullptr);
    if (r != PAM_SUCCESS)
        return r;
    return expected && typed && std::strcmp(expected, typed) == 0 ? PAM_SUCCESS : PAM_AUTH_ERR;
}

extern "C" __attribute__((visibility("default"))) int pam_sm_setcred(
    pam_handle_t *, int, int, const char **)
{
    return PAM_SUCCESS;
}
