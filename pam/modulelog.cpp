#include "modulelog.h"

#include <cstdarg>
#include <cstdio>
#include <syslog.h>

#include <security/pam_ext.h>

ModuleLog::ModuleLog(pam_handle_t *pamh, bool debug)
    : m_pamh(pamh)
    , m_debug(debug)
{ }

void ModuleLog::debug(const char *format, ...) const
{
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

std::string ModuleLog::quoted(const std::string &name)
{
    std::string text = "\"";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7e || c == '"' || c == '\\') {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            text += escaped;
        } else {
            text += c;
        }
    }
    return text + "\"";
}
