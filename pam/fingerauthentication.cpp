#include "fingerauthentication.h"

#include "conversation.h"
#include "modulelog.h"
#include "moduleoptions.h"
#include "passwordrules.h"
#include "passwordsignin.h"
#include "quotedname.h"
#include "sdbuscall.h"
#include "signinorigin.h"
#include "signinsettings.h"
#include "statuscodes.h"
#include "terminalprompt.h"
#include "userid.h"

#include <chrono>
#include <csignal>
#include <ctime>
#include <memory>
#include <vector>

#include <security/pam_modules.h>

namespace {

const char placeFinger[] = "Place your finger on the fingerprint reader";
const char placeFingerOrType[]
    = "Place your finger on the fingerprint reader or type your password";
const char notRecognisedTryAgain[] = "Fingerprint not recognised, try again";
const char notRecognised[] = "Fingerprint not recognised";
const char timedOut[] = "No finger was read in time";
const char readerGone[] = "The fingerprint reader is not available";
const char lidClosed[] = "The lid is closed: use your password";

// How long one bus call may take, and giving back all together.
constexpr uint64_t callBoundUsec = 5000000;
constexpr uint64_t giveBackBoundUsec = 5000000;

} // namespace

// The user name is copied, but options, log and conversation are kept by reference and must
// outlive this object, as the destructor still logs. m_claim works on m_service, so m_service has
// to stay declared before it.
FingerAuthentication::FingerAuthentication(pam_handle_t *pamh, const std::string &user,
    const ModuleOptions &options, const ModuleLog &log, const Conversation &conversation)
    : m_pamh(pamh)
    , m_user(user)
    , m_options(options)
    , m_log(log)
    , m_conversation(conversation)
    , m_service(callBoundUsec)
    , m_claim(m_service)
{ }

FingerAuthentication::~FingerAuthentication()
{
    // After a completed run() this sends no second StopVerify, since the flag is already cleared,
    // and releases the claim only if m_claim still reports it held.
    giveBack();
}

// fault picks the log level: error when something broke, notice when the circumstances rule a
// finger out. The bool helpers ignore the returned code because run() returns the same one for
// them.
int FingerAuthentication::withhold(const std::string &reason, bool fault)
{
    const std::string user = quotedName(m_user);
    if (fault)
        m_log.error("fingerprint sign-in not offered to %s: %s", user.c_str(), reason.c_str());
    else
        m_log.notice("fingerprint sign-in not offered to %s: %s", user.c_str(), reason.c_str());
    return PAM_AUTHINFO_UNAVAIL;
}

int FingerAuthentication::run()
{
    const void *service = nullptr;
    pam_get_item(m_pamh, PAM_SERVICE, &service);
    if (m_options.skips(static_cast<const char *>(service))) {
        m_log.debug("nothing offered in the PAM service %s: its program asks for a finger "
                    "through a service of its own",
            quotedName(static_cast<const char *>(service)).c_str());
        return PAM_IGNORE;
    }
    std::string why;
    if (SignInOrigin::mustWithhold(m_pamh, m_user, &why))
        return withhold(why);
    const SignInSettings settings = SignInSettings::read(m_options.settingsPath);
    for (const std::string &complaint : settings.complaints)
        m_log.error("%s", complaint.c_str());
    m_lidClosedMeansPassword = settings.lidClosedMeansPassword;
    m_passwordRules = settings.passwordRules;
    m_deadlineUsec = monotonicUsec() + uint64_t(m_options.timeoutSeconds) * 1000000u;
    m_service.setDeadline(m_deadlineUsec);
    if (!m_service.open(m_user, &why))
        return withhold(why, true);
    m_log.debug("connected to the service for %s", quotedName(m_user).c_str());
    // The rules that keep the password the master key speak only where the
    // finger would be offered otherwise.
    if (!userHasFingers() || !passwordRulesAllow() || !lidAllowsFinger() || !claimDevice())
        return PAM_AUTHINFO_UNAVAIL;
    const int result = identify();
    giveBack();
    if (result == PAM_ABORT)
        interruptProgram();
    return result;
}

void FingerAuthentication::interruptProgram()
{
    // Ctrl-C at the program's own password prompt sends it SIGINT: the same
    // now, with the terminal and the reader given back. A program that
    // catches or ignores the signal (sudo) ends on PAM_ABORT instead; one
    // that blocks it would meet it later, at a moment of its own.
    sigset_t blocked;
    if (pthread_sigmask(SIG_BLOCK, nullptr, &blocked) == 0 && !sigismember(&blocked, SIGINT))
        raise(SIGINT);
}

bool FingerAuthentication::userHasFingers()
{
    std::vector<std::string> fingers;
    std::string why;
    if (!m_service.listFingers(m_user, &fingers, &why)) {
        withhold(why, true);
        return false;
    }
    if (fingers.empty()) {
        withhold("no enrolled fingers");
        return false;
    }
    m_log.debug("%s has %zu enrolled fingers", quotedName(m_user).c_str(), fingers.size());
    return true;
}

bool FingerAuthentication::passwordRulesAllow()
{
    std::string why;
    SignInRecord::State state;
    if (!userId(m_user, &m_uid, &why) || !m_record.read(m_uid, &state, &why)) {
        withhold("cannot read the sign-in record: " + why, true);
        return false;
    }
    const PasswordRules::Decision decision
        = PasswordRules::decide(state, m_passwordRules, int64_t(std::time(nullptr)), &why);
    if (decision == PasswordRules::Decision::Offered)
        return true;
    m_conversation.outcome(PasswordRules::userText(decision));
    withhold(why);
    return false;
}

bool FingerAuthentication::lidAllowsFinger()
{
    if (!m_lidClosedMeansPassword)
        return true;
    if (m_service.lidClosed()) {
        m_conversation.outcome(lidClosed);
        withhold("the lid is closed");
        return false;
    }
    // A lid closed while the finger is awaited ends the wait.
    std::string why;
    if (!m_service.watchLid(&why))
        m_log.error("%s", why.c_str());
    return true;
}

bool FingerAuthentication::claimDevice()
{
    std::string why;
    // The lock counts as held until the sign-in's time and giving back are
    // over; past that its holder (stopped, say) counts as gone.
    const ClaimLock::Clock::time_point lockDeadline {
        std::chrono::microseconds(m_deadlineUsec + giveBackBoundUsec)};
    switch (m_claim.take(m_user, &why, lockDeadline)) {
    case ExclusiveClaim::Outcome::Claimed:
        break;
    case ExclusiveClaim::Outcome::LockHeld:
    case ExclusiveClaim::Outcome::ClaimedElsewhere:
        withhold(why);
        return false;
    case ExclusiveClaim::Outcome::Failed:
        withhold(why, true);
        return false;
    }
    if (const auto &replaced = m_claim.replacedHolder()) {
        m_log.notice("took the claim lock from process %d (%s), past its deadline",
            int(replaced->pid), quotedName(replaced->program).c_str());
    }
    if (m_claim.strandedGivenBack()) {
        m_log.notice("gave back the claim for %s left by a sign-in or enrollment that is gone",
            quotedName(*m_claim.strandedGivenBack()).c_str());
    }
    m_log.debug("device claimed");
    return true;
}

int FingerAuthentication::identify()
{
    const std::string user = quotedName(m_user);
    // At a terminal the person may type the password instead, for as long
    // as the finger is waited for, across tries.
    std::unique_ptr<TerminalPrompt> keyboard = TerminalPrompt::open();
    if (keyboard)
        m_log.debug("the password may be typed at the terminal meanwhile");
    int tries = 0;
    std::string why;
    for (;;) {
        if (!m_service.verify(&why)) {
            m_log.error("fingerprint sign-in ended for %s: %s", user.c_str(), why.c_str());
            return PAM_AUTHINFO_UNAVAIL;
        }
        m_identifying = true;
        m_conversation.cue(keyboard ? placeFingerOrType : placeFinger);
        m_log.debug("identification %d of %d started", tries + 1, m_options.maxTries);
        int32_t code = 0;
        ServiceConnection::Wait wait;
        for (;;) {
            wait = m_service.waitForStatus(&code, &why, keyboard ? keyboard->fd() : -1);
            if (wait == ServiceConnection::Wait::Input) {
                const TerminalPrompt::Input input = keyboard->read();
                if (input == TerminalPrompt::Input::Entered)
                    return handOnPassword(*keyboard);
                if (input == TerminalPrompt::Input::Interrupted) {
                    m_log.notice("sign-in of %s given up at the terminal", user.c_str());
                    return PAM_ABORT;
                }
                if (input == TerminalPrompt::Input::Closed)
                    keyboard.reset();
                continue;
            }
            if (wait == ServiceConnection::Wait::Status)
                m_log.debug("VerifyStatus code %d", int(code));
            if (wait != ServiceConnection::Wait::Status || code == VerifyCode::Match
                || code == VerifyCode::NoMatch)
                break;
        }

        switch (wait) {
        case ServiceConnection::Wait::Status:
        case ServiceConnection::Wait::Input:
            break;
        case ServiceConnection::Wait::TimedOut:
            m_conversation.outcome(timedOut);
            m_log.notice(
                "no finger read for %s within %d s", user.c_str(), m_options.timeoutSeconds);
            return PAM_AUTHINFO_UNAVAIL;
        case ServiceConnection::Wait::LidClosed:
            m_conversation.outcome(lidClosed);
            m_log.notice("fingerprint sign-in ended for %s: the lid was closed", user.c_str());
            return PAM_AUTHINFO_UNAVAIL;
        case ServiceConnection::Wait::ServiceLost:
        case ServiceConnection::Wait::Failed:
            m_conversation.error(readerGone);
            m_log.error("fingerprint sign-in ended for %s: %s", user.c_str(), why.c_str());
            return PAM_AUTHINFO_UNAVAIL;
        }

        // Either code ends the identification at the service.
        m_identifying = false;
        if (code == VerifyCode::Match) {
            m_log.notice("fingerprint sign-in granted to %s (%s)", user.c_str(),
                SignInOrigin::describe(m_pamh).c_str());
            PasswordSignIn::markFingerGranted(m_pamh);
            if (!m_record.resetFailedAttempts(m_uid, &why))
                m_log.error("cannot record the sign-in of %s: %s", user.c_str(), why.c_str());
            return PAM_SUCCESS;
        }
        ++tries;
        // Not counted, not tried again: the count is what holds an attacker.
        int failed = 0;
        if (!m_record.addFailedAttempt(m_uid, &failed, &why)) {
            m_conversation.outcome(notRecognised);
            m_log.error("fingerprint sign-in ended for %s: cannot count the attempt: %s",
                user.c_str(), why.c_str());
            return PAM_AUTH_ERR;
        }
        const int limit = m_passwordRules.maxFailedAttempts;
        if (limit > 0 && failed >= limit) {
            m_conversation.outcome(
                PasswordRules::userText(PasswordRules::Decision::TooManyAttempts));
            m_log.notice("fingerprint not recognised for %s, %d attempts in a row: the password "
                         "is needed",
                user.c_str(), failed);
            return PAM_AUTH_ERR;
        }
        if (tries >= m_options.maxTries) {
            m_conversation.outcome(notRecognised);
            m_log.notice("fingerprint not recognised for %s, %d tries", user.c_str(), tries);
            return PAM_AUTH_ERR;
        }
        m_conversation.outcome(notRecognisedTryAgain);
    }
}

int FingerAuthentication::handOnPassword(const TerminalPrompt &keyboard)
{
    // The stack's password module checks it (try_first_pass); an empty
    // line leaves it to ask.
    if (keyboard.typedLength() == 0) {
        m_log.debug("Enter at the terminal: on to the password");
        return PAM_IGNORE;
    }
    const int r = pam_set_item(m_pamh, PAM_AUTHTOK, keyboard.typed());
    if (r != PAM_SUCCESS) {
        m_log.error(
            "the password typed at the terminal cannot be handed on: %s", pam_strerror(m_pamh, r));
        return PAM_IGNORE;
    }
    m_log.debug("a password typed at the terminal handed on");
    return PAM_IGNORE;
}

void FingerAuthentication::giveBack()
{
    // A service that left took its claim and its scan with it; its
    // successor must not be asked to give back what it never had.
    if (m_service.serviceLost()) {
        m_identifying = false;
        m_claim.forget();
        return;
    }
    std::string why;
    // Past its deadline this sign-in's lock was taken over: the next client
    // gave the claim back and may be identifying now, so nothing is stopped
    // or given back here that would be the next one's.
    if (m_claim.held() && !m_claim.stillOurs()) {
        m_identifying = false;
        m_claim.giveBack(&why);
        m_log.notice("%s", why.c_str());
        return;
    }
    // Giving back has its own short time, whatever is left of the budget.
    m_service.setDeadline(monotonicUsec() + giveBackBoundUsec);
    if (m_identifying) {
        m_identifying = false;
        if (!m_service.stopVerify(&why))
            m_log.error("%s", why.c_str());
        else
            m_log.debug("identification stopped");
    }
    if (m_claim.held()) {
        if (!m_claim.giveBack(&why))
            m_log.error("%s", why.c_str());
        else
            m_log.debug("device released");
    }
}
