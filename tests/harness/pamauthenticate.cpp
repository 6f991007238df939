// pam-authenticate: runs pam_authenticate for one user through a PAM service
// and prints, line by line as they come, the conversation's messages and
// then the result. Meant to run under pam_wrapper (LD_PRELOAD, PAM_WRAPPER=1,
// PAM_WRAPPER_SERVICE_DIR), so the service file is a test's own.
//
//   pam-authenticate [--silent] [--rhost HOST] [--tty TTY] [--password TEXT]
//                    [--real-uid UID] [--catch-interrupt] SERVICE USER
//
// --real-uid makes UID the real uid (the effective one stays), as a setuid
// program such as su run by that user has it. --catch-interrupt: SIGINT is
// caught as some programs (sudo) do, and shown as the line "signal: SIGINT".
//
// Output lines: "info: TEXT" (PAM_TEXT_INFO), "error: TEXT" (PAM_ERROR_MSG),
// "prompt: TEXT" (a question: a hidden one answered with the password when
// given, anything else with a failure), and last
// "result: NAME" (PAM_SUCCESS, PAM_AUTH_ERR, ... or the number).
// Exit status 0 once a result is printed, 2 on a usage or set-up error.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <security/pam_appl.h>
#include <unistd.h>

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
    case PAM_CONV_ERR:
        return "PAM_CONV_ERR";
    case PAM_PERM_DENIED:
        return "PAM_PERM_DENIED";
    case PAM_AUTHTOK_ERR:
        return "PAM_AUTHTOK_ERR";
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
    int count, const struct pam_message **messages, struct pam_response **responses, void *data)
{
    const char *password = static_cast<const char *>(data);
    for (int i = 0; i < count; ++i) {
        switch (messages[i]->msg_style) {
        case PAM_TEXT_INFO:
            printMessage("info", messages[i]->msg);
            break;
        case PAM_ERROR_MSG:
            printMessage("error", messages[i]->msg);
            break;
        case PAM_PROMPT_ECHO_OFF:
            printMessage("prompt", messages[i]->msg);
            if (password && count == 1) {
                auto *answer = static_cast<pam_response *>(calloc(1, sizeof(pam_response)));
                if (!answer)
                    return PAM_BUF_ERR;
                answer->resp = strdup(password);
                *responses = answer;
                return PAM_SUCCESS;
            }
            *responses = nullptr;
            return PAM_CONV_ERR;
        default:
            printMessage("prompt", messages[i]->msg);
            *responses = nullptr;
            return PAM_CONV_ERR;
        }
    }
    // Messages that only inform need no answer, so none is handed over:
    // not every module frees an answer it did not ask for.
    *responses = nullptr;
    return PAM_SUCCESS;
}

void onInterrupt(int)
{
    const char line[] = "signal: SIGINT\n";
    if (write(STDOUT_FILENO, line, sizeof line - 1) < 0)
        return;
}

} // namespace

int main(int argc, char **argv)
{
    int flags = 0;
    const char *remoteHost = nullptr;
    const char *tty = nullptr;
    const char *password = nullptr;
    const char *realUid = nullptr;
    int next = 1;
    for (; next < argc && std::strncmp(argv[next], "--", 2) == 0; ++next) {
        if (std::strcmp(argv[next], "--silent") == 0)
            flags = PAM_SILENT;
        else if (std::strcmp(argv[next], "--rhost") == 0 && next + 1 < argc)
            remoteHost = argv[++next];
        else if (std::strcmp(argv[next], "--tty") == 0 && next + 1 < argc)
            tty = argv[++next];
        else if (std::strcmp(argv[next], "--catch-interrupt") == 0)
            std::signal(SIGINT, onInterrupt);
        else if (std::strcmp(argv[next], "--password") == 0 && next + 1 < argc)
            password = argv[++next];
        else if (std::strcmp(argv[next], "--real-uid") == 0 && next + 1 < argc)
            realUid = argv[++next];
        else
            break;
    }
    if (argc - next != 2) {
        std::fprintf(stderr,
            "usage: pam-authenticate [--silent] [--rhost HOST] [--tty TTY] [--password TEXT] "
            "[--real-uid UID] [--catch-interrupt] SERVICE USER\n");
        return 2;
    }
    // Not through an exec: the program stays free of the secure mode that
    // would drop pam_wrapper and the test bus's address.
    if (realUid && setreuid(uid_t(std::strtoul(realUid, nullptr, 10)), uid_t(-1)) != 0) {
        std::perror("pam-authenticate: setreuid");
        return 2;
    }
    const struct pam_conv conv = {conversation, const_cast<char *>(password)};
    pam_handle_t *pamh = nullptr;
    int result = pam_start(argv[next], argv[next + 1], &conv, &pamh);
    if (result == PAM_SUCCESS && remoteHost)
        result = pam_set_item(pamh, PAM_RHOST, remoteHost);
    if (result == PAM_SUCCESS && tty)
        result = pam_set_item(pamh, PAM_TTY, tty);
    if (result != PAM_SUCCESS) {
        std::fprintf(stderr, "pam-authenticate: cannot start PAM: %d\n", result);
        return 2;
    }
    result = pam_authenticate(pamh, flags);
    pam_end(pamh, result);
    const char *name = resultName(result);
    if (name)
        std::printf("result: %s\n", name);
    else
        std::printf("result: %d\n", result);
    return 0;
}
