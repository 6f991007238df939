#pragma once

#include "serviceconnection.h"

#include <string>

class Conversation;
class ModuleLog;
struct ModuleOptions;

// One sign-in by finger for a user, from connecting to the service to giving
// back what was taken: the result is a PAM return code. Whatever the outcome,
// no claim the sign-in made and no identification it started is left behind
// (the destructor sees to that if run() is left early).
class FingerAuthentication
{
public:
    FingerAuthentication(const std::string &user, const ModuleOptions &options,
        const ModuleLog &log, const Conversation &conversation);
    ~FingerAuthentication();
    FingerAuthentication(const FingerAuthentication &) = delete;
    FingerAuthentication &operator=(const FingerAuthentication &) = delete;

    int run();

private:
    bool userHasFingers();
    bool onlyUserHasFingers();
    bool claimDevice();
    int identify();
    void giveBack();

    const std::string m_user;
    const ModuleOptions &m_options;
    const ModuleLog &m_log;
    const Conversation &m_conversation;
    ServiceConnection m_service;
    bool m_claimMade = false;
    bool m_identifying = false;
};
