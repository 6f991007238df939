/*
 * Formats printf-style messages through pam_vsyslog, with one severity per method.
 */
#include "modulelog.h"

#include <cstdarg>
#include <syslog.h>

#include <security/pam_ext.h>

ModuleLog::ModuleLog(pam_handle_t *pamh, bool debug)
    : m_pamh(pamh)
    , m_debug(debug)
{ }

void ModuleLog::debug(const char *format, ...) const
{
    // Returns before the arguments are touched, so a silenced line costs no formatting; notices
    // and errors have no such switch.
    if (!m_debug)
        return;
    va_list arguments;
    va_start(arguments, format);
    pam_vsyslog(m_pamh, LOG_DEBUG, format, arguments);
    va_end(arguments);
}

void ModuleLog::notice(const char *format, ...) const
{
    va_list arguments;
    va_start(arguments, format);
    pam_vsyslog(m_pamh, LOG_NOTICE, format, arguments);
    va_end(arguments);
}

void ModuleLog::error(const char *format, ...) const
{
    va_list arguments;
    va_start(arguments, format);
    pam_vsyslog(m_pamh, LOG_ERR, format, arguments);
    va_end(arguments);
}
