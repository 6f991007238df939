#pragma once

#include <string>

#include <security/pam_modules.h>

// Messages to the person signing in, through the application's PAM
// conversation. Nothing is asked: the finger is the answer. What the person
// must act on (touch the reader, try again, the finger was not read) is
// shown even under PAM_SILENT, which some programs (sudo) always pass and
// which would otherwise leave them facing a blank terminal; everything else
// follows the flag.
class Conversation
{
public:
    Conversation(pam_handle_t *pamh, bool silent);

    // Always shown.
    void cue(const std::string &text) const;
    void outcome(const std::string &text) const;
    // Kept back under PAM_SILENT.
    void error(const std::string &text) const;

private:
    void say(int style, const std::string &text) const;

    pam_handle_t *m_pamh;
    bool m_silent;
};
