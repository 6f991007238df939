#pragma once

#include <string>

#include <security/pam_modules.h>

// The module's lines in the system log (pam_syslog, so each carries the
// PAM service and the module's name). Step-by-step lines only with "debug".
class ModuleLog
{
public:
    ModuleLog(pam_handle_t *pamh, bool debug);

    void debug(const char *format, ...) const __attribute__((format(printf, 2, 3)));
    void notice(const char *format, ...) const __attribute__((format(printf, 2, 3)));
    void error(const char *format, ...) const __attribute__((format(printf, 2, 3)));

    // Names come from users and from the file system: a log line shows them
    // quoted, with control characters and other bytes outside printable ASCII
    // as \xNN, so that no name can forge a line of its own.
    static std::string quoted(const std::string &name);

private:
    pam_handle_t *m_pamh;
    bool m_debug;
};
