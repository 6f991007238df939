#include "fingerauthentication.h"

#include "conversation.h"
#include "modulelog.h"
#include "moduleoptions.h"
#include "statuscodes.h"
#include "templateroot.h"

#include <vector>

#include <security/pam_modules.h>

namespace {

const char placeFinger[] = "Place your finger on the fingerprint reader";
const char notRecognisedTryAgain[] = "Fingerprint not recognised, try again";
const char notRecognised[] = "Fingerprint not recognised";
const char timedOut[] = "No finger was read in time";
const char readerGone[] = "The fingerprint reader is not available";

} // namespace

FingerAuthentication::FingerAuthentication(const std::string &user, const ModuleOptions &options,
    const ModuleLog &log, const Conversation &conversation)
    : m_user(user)
    , m_options(options)
    , m_log(log)
    , m_conversation(conversation)
    , m_service(uint64_t(options.timeoutSeconds) * 1000000u)
{ }

FingerAuthentication::~FingerAuthentication()
{
    giveBack();
}

int FingerAuthentication::run()
{
    const std::string user = ModuleLog::quoted(m_user);
    std::string why;
    if (!m_service.open(m_user, &why)) {
        m_log.error("fingerprint sign-in unavailable: %s", why.c_str());
        return PAM_AUTHINFO_UNAVAIL;
    }
    m_log.debug("connected to the service for %s", user.c_str());
    if (!userHasFingers() || !onlyUserHasFingers() || !claimDevice())
        return PAM_AUTHINFO_UNAVAIL;
    // Checked again now that the device is held: while the claim lasts no
    // other id can enroll, so what was true before the claim stays true.
    if (!onlyUserHasFingers())
        return PAM_AUTHINFO_UNAVAIL;
    const int result = identify();
    giveBack();
    return result;
}

bool FingerAuthentication::userHasFingers()
{
    std::vector<std::string> fingers;
    std::string why;
    if (!m_service.listFingers(m_user, &fingers, &why)) {
        m_log.error("fingerprint sign-in unavailable: %s", why.c_str());
        return false;
    }
    if (fingers.empty()) {
        m_log.debug("%s has no enrolled fingers", ModuleLog::quoted(m_user).c_str());
        return false;
    }
    m_log.debug("%s has %zu enrolled fingers", ModuleLog::quoted(m_user).c_str(), fingers.size());
    return true;
}

bool FingerAuthentication::onlyUserHasFingers()
{
    // The library identifies a finger against every template it loaded and
    // the result does not say whose template matched: a finger of any other
    // id with templates would sign this user in.
    const std::string user = ModuleLog::quoted(m_user);
    std::vector<std::string> ids;
    std::string why;
    if (!TemplateRoot::idDirectories(&ids, &why)) {
        m_log.notice("fingerprint sign-in not offered to %s: %s, so other ids' fingers cannot be "
                     "ruled out",
            user.c_str(), why.c_str());
        return false;
    }
    for (const std::string &id : ids) {
        if (id == m_user)
            continue;
        std::vector<std::string> fingers;
        if (!m_service.listFingers(id, &fingers, &why)) {
            m_log.notice("fingerprint sign-in not offered to %s: cannot list the fingers of the "
                         "id %s (%s)",
                user.c_str(), ModuleLog::quoted(id).c_str(), why.c_str());
            return false;
        }
        if (!fingers.empty()) {
            m_log.notice("fingerprint sign-in not offered to %s: the id %s has enrolled fingers "
                         "too, and the reader does not tell whose finger matched",
                user.c_str(), ModuleLog::quoted(id).c_str());
            return false;
        }
        bool holds = false;
        if (!TemplateRoot::holdsEntries(id, &holds, &why)) {
            m_log.notice("fingerprint sign-in not offered to %s: cannot read the directory of the "
                         "id %s (%s)",
                user.c_str(), ModuleLog::quoted(id).c_str(), why.c_str());
            return false;
        }
        if (holds) {
            m_log.notice("fingerprint sign-in not offered to %s: the id %s has files the service "
                         "does not list, which the reader may hold as templates",
                user.c_str(), ModuleLog::quoted(id).c_str());
            return false;
        }
    }
    m_log.debug("no other id of %zu has enrolled fingers", ids.size());
    return true;
}

bool FingerAuthentication::claimDevice()
{
    int32_t state = 0;
    std::string why;
    if (!m_service.state(&state, &why)) {
        m_log.error("fingerprint sign-in unavailable: %s", why.c_str());
        return false;
    }
    if (!m_service.claim(m_user, true, &why)) {
        m_log.notice("fingerprint sign-in unavailable: %s", why.c_str());
        return false;
    }
    // Claimed already and still granted: the user held it before (an
    // enrollment in another terminal, say), and keeps it afterwards.
    m_claimMade = state != DeviceState::Claimed;
    m_log.debug(m_claimMade ? "device claimed" : "device was held by the user already");
    return true;
}

int FingerAuthentication::identify()
{
    const std::string user = ModuleLog::quoted(m_user);
    int tries = 0;
    std::string why;
    for (;;) {
        if (!m_service.verify(&why)) {
            m_log.error("fingerprint sign-in unavailable: %s", why.c_str());
            return PAM_AUTHINFO_UNAVAIL;
        }
        m_identifying = true;
        m_conversation.info(placeFinger);
        m_log.debug("identification %d of %d started", tries + 1, m_options.maxTries);
        const uint64_t deadline
            = ServiceConnection::monotonicUsec() + uint64_t(m_options.timeoutSeconds) * 1000000u;
        int32_t code = 0;
        ServiceConnection::Wait wait;
        do {
            wait = m_service.waitForStatus(deadline, &code, &why);
            if (wait == ServiceConnection::Wait::Status)
                m_log.debug("VerifyStatus code %d", int(code));
        } while (wait == ServiceConnection::Wait::Status && code != VerifyCode::Match
            && code != VerifyCode::NoMatch);

        switch (wait) {
        case ServiceConnection::Wait::Status:
            break;
        case ServiceConnection::Wait::TimedOut:
            m_conversation.error(timedOut);
            m_log.notice(
                "no finger read for %s within %d s", user.c_str(), m_options.timeoutSeconds);
            return PAM_AUTHINFO_UNAVAIL;
        case ServiceConnection::Wait::ServiceLost:
        case ServiceConnection::Wait::Failed:
            m_conversation.error(readerGone);
            m_log.error("fingerprint sign-in unavailable: %s", why.c_str());
            return PAM_AUTHINFO_UNAVAIL;
        }

        // Either code ends the identification at the service.
        m_identifying = false;
        if (code == VerifyCode::Match) {
            m_log.debug("fingerprint matched for %s", user.c_str());
            return PAM_SUCCESS;
        }
        ++tries;
        if (tries >= m_options.maxTries) {
            m_conversation.error(notRecognised);
            m_log.notice("fingerprint not recognised for %s, %d tries", user.c_str(), tries);
            return PAM_AUTH_ERR;
        }
        m_conversation.error(notRecognisedTryAgain);
    }
}

void FingerAuthentication::giveBack()
{
    // A service that left took its claim and its scan with it; its
    // successor must not be asked to give back what it never had.
    if (m_service.serviceLost()) {
        m_identifying = false;
        m_claimMade = false;
        return;
    }
    std::string why;
    if (m_identifying) {
        m_identifying = false;
        if (!m_service.stopVerify(&why))
            m_log.error("%s", why.c_str());
        else
            m_log.debug("identification stopped");
    }
    if (m_claimMade) {
        m_claimMade = false;
        if (!m_service.claim(m_user, false, &why))
            m_log.error("%s", why.c_str());
        else
            m_log.debug("device released");
    }
}
