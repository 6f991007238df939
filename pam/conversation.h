#pragma once

#include <string>

#include <security/pam_modules.h>

// Messages to the person signing in, through the application's PAM
// conversation. Nothing is asked: the finger is the answer. PAM_SILENT
// keeps every message back.
class Conversation
{
public:
    Conversation(pam_handle_t *pamh, bool silent);

    void info(const std::string &text) const;
    void error(const std::string &text) const;

private:
    void say(int style, const std::string &text) const;

    pam_handle_t *m_pamh;
    bool m_silent;
};
