#pragma once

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

private:
    pam_handle_t *m_pamh;
    bool m_debug;
};
