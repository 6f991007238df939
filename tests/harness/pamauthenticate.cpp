// pam-authenticate: runs pam_authenticate for one user through a PAM service
// and prints, line by line as they come, the conversation's messages and
// then the result. Meant to run under pam_wrapper (LD_PRELOAD, PAM_WRAPPER=1,
// PAM_WRAPPER_SERVICE_DIR), so the service file is a test's own.
//
//   pam-authenticate [--silent] SERVICE USER
//
// Output lines: "info: TEXT" (PAM_TEXT_INFO), "error: TEXT" (PAM_ERROR_MSG),
// "prompt: TEXT" (a question, answered with a failure), and last
// "result: NAME" (PAM_SUCCESS, PAM_AUTH_ERR, ... or the number).
// Exit status 0 once a result is printed, 2 on a usage or set-up error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <security/pam_appl.h>

// A C library whose header does not say so.
extern "C" {
#include <libpamtest.h>
}

namespace {

const char *resultName(int code)
{
    switch (code) {
    case PAM_SUCCESS:
        return "PAM_SUCCESS";
    case PAM_AUTH_ERR:
        return "PAM_AUTH_ERR";
    case PAM_AUTHINFO_UNAVAIL:
        return "PAM_AUTHINFO_UNAVAIL";
    case PAM_USER_UNKNOWN:
        return "PAM_USER_UNKNOWN";
    case PAM_MAXTRIES:
        return "PAM_MAXTRIES";
    case PAM_SERVICE_ERR:
        return "PAM_SERVICE_ERR";
    case PAM_SYSTEM_ERR:
        return "PAM_SYSTEM_ERR";
    case PAM_BUF_ERR:
        return "PAM_BUF_ERR";
    case PAM_CRED_INSUFFICIENT:
        return "PAM_CRED_INSUFFICIENT";
    case PAM_IGNORE:
        return "PAM_IGNORE";
    case PAM_ABORT:
        return "PAM_ABORT";
    default:
        return nullptr;
    }
}

// A message is one line of output: line breaks inside it are shown as \n.
void printMessage(const char *kind, const char *text)
{
    std::string line = kind;
    line += ": ";
    for (const char *c = text ? text : ""; *c; ++c) {
        if (*c == '\n')
            line += "\\n";
        else
            line += *c;
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int conversation(
    int count, const struct pam_message **messages, struct pam_response **responses, void *)
{
    for (int i = 0; i < count; ++i) {
        switch (messages[i]->msg_style) {
        case PAM_TEXT_INFO:
            printMessage("info", messages[i]->msg);
            break;
        case PAM_ERROR_MSG:
            printMessage("error", messages[i]->msg);
            break;
        default:
            printMessage("prompt", messages[i]->msg);
            *responses = nullptr;
            return PAM_CONV_ERR;
        }
    }
    *responses = static_cast<struct pam_response *>(calloc(size_t(count), sizeof **responses));
    return *responses ? PAM_SUCCESS : PAM_BUF_ERR;
}

} // namespace

int main(int argc, char **argv)
{
    int first = 1;
    int flags = 0;
    if (argc > 1 && std::strcmp(argv[1], "--silent") == 0) {
        flags = PAM_SILENT;
        ++first;
    }
    if (argc - first != 2) {
        std::fprintf(stderr, "usage: pam-authenticate [--silent] SERVICE USER\n");
        return 2;
    }
    struct pam_testcase tests[] = {
        pam_test_flags(PAMTEST_AUTHENTICATE, PAM_SUCCESS, flags),
    };
    // The header's run_pamtest_conv() macro misplaces a parenthesis: the
    // function it stands for is called directly.
    const enum pamtest_err error = _pamtest_conv(argv[first], argv[first + 1], conversation,
        nullptr, tests, sizeof tests / sizeof tests[0], nullptr);
    if (error != PAMTEST_ERR_OK && error != PAMTEST_ERR_CASE) {
        std::fprintf(stderr, "pam-authenticate: %s\n", pamtest_strerror(error));
        return 2;
    }
    const char *name = resultName(tests[0].op_rv);
    if (name)
        std::printf("result: %s\n", name);
    else
        std::printf("result: %d\n", tests[0].op_rv);
    return 0;
}
