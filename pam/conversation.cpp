#include "conversation.h"

#include <security/pam_ext.h>

Conversation::Conversation(pam_handle_t *pamh, bool silent)
    : m_pamh(pamh)
    , m_silent(silent)
{ }

void Conversation::cue(const std::string &text) const
{
    say(PAM_TEXT_INFO, text);
}

void Conversation::outcome(const std::string &text) const
{
    say(PAM_ERROR_MSG, text);
}

void Conversation::error(const std::string &text) const
{
    if (!m_silent)
        say(PAM_ERROR_MSG, text);
}

void Conversation::say(int style, const std::string &text) const
{
    // A message only informs: an application that cannot show it does not
    // change the outcome.
    pam_prompt(m_pamh, style, nullptr, "%s", text.c_str());
}
