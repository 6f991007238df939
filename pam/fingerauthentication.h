#pragma once

#include "exclusiveclaim.h"
#include "passwordrules.h"
#include "serviceconnection.h"
#include "signinrecord.h"

#include <cstdint>
#include <string>

#include <security/pam_modules.h>

class Conversation;
class ModuleLog;
class TerminalPrompt;
struct ModuleOptions;

// One sign-in by finger for a user, from connecting to the service to giving
// back what was taken: the result is a PAM return code. The whole sign-in
// has one time budget (the timeout option); giving back afterwards has a
// short bound of its own, so a hung service holds nobody much longer than
// the budget. Whatever the outcome, no claim the sign-in made and no
// identification it started is left behind (the destructor sees to that if
// run() is left early).
class FingerAuthentication
{
public:
    FingerAuthentication(pam_handle_t *pamh, const std::string &user, const ModuleOptions &options,
        const ModuleLog &log, const Conversation &conversation);
    ~FingerAuthentication();
    FingerAuthentication(const FingerAuthentication &) = delete;
    FingerAuthentication &operator=(const FingerAuthentication &) = delete;

    int run();

private:
    bool userHasFingers();
    // The rules that keep the password the master key; tells the person why
    // when they withhold the finger.
    bool passwordRulesAllow();
    bool claimDevice();
    // The administrator's settings allow the finger with the lid as it is.
    bool lidAllowsFinger();
    int identify();
    // Enter at the terminal: what was typed becomes the stack's password.
    int handOnPassword(const TerminalPrompt &keyboard);
    void interruptProgram();
    void giveBack();
    int withhold(const std::string &reason, bool fault = false);

    pam_handle_t *const m_pamh;
    const std::string m_user;
    const ModuleOptions &m_options;
    const ModuleLog &m_log;
    const Conversation &m_conversation;
    ServiceConnection m_service;
    ExclusiveClaim m_claim;
    bool m_identifying = false;
    bool m_lidClosedMeansPassword = true;
    PasswordRules::Limits m_passwordRules;
    SignInRecord m_record;
    uid_t m_uid = 0;
    // When the sign-in's time is up (CLOCK_MONOTONIC, microseconds).
    uint64_t m_deadlineUsec = 0;
};
