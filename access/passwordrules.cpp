/*
 * Checks the sign-in record against the limits in a fixed order, and the first rule that is broken
 * decides both the result and the logged reason. With Offered, the reason is left untouched.
 */
#include "passwordrules.h"

PasswordRules::Decision PasswordRules::decide(
    const SignInRecord::State &state, const Limits &limits, int64_t now, std::string *why)
{
    // The limit itself already refuses: with 5, four failures pass and the fifth withholds the
    // finger.
    if (limits.maxFailedAttempts > 0 && state.failedAttempts >= limits.maxFailedAttempts) {
        *why = std::to_string(state.failedAttempts)
            + " fingerprint attempts in a row were not recognised; the password is needed";
        return Decision::TooManyAttempts;
    }
    if (limits.passwordAfterBoot && !state.passwordSinceBoot) {
        *why = "no sign-in with the password since the machine started";
        return Decision::NotSinceBoot;
    }
    if (limits.maxHoursSincePassword > 0) {
        // Widened before multiplying, so large hour counts don't overflow an int. 48 hours give
        // 172800 seconds: exactly that many elapsed still passes, 172801 does not.
        const int64_t limit = int64_t(limits.maxHoursSincePassword) * 3600;
        // With this rule on, a missing time refuses, just as one too old does.
        if (!state.lastPasswordSignIn) {
            *why = "no sign-in with the password on record";
            return Decision::TooLongSincePassword;
        }
        // A time ahead of the clock proves nothing about how long ago it was.
        const int64_t elapsed = now - *state.lastPasswordSignIn;
        if (elapsed < 0 || elapsed > limit) {
            *why = elapsed < 0
                ? std::string("the last sign-in with the password is recorded ahead of the clock")
                : "the last sign-in with the password was more than "
                    + std::to_string(limits.maxHoursSincePassword) + " hours ago";
            return Decision::TooLongSincePassword;
        }
    }
    return Decision::Offered;
}

const char *PasswordRules::userText(Decision decision)
{
    switch (decision) {
    case Decision::TooManyAttempts:
        return "Too many fingerprint attempts: use your password";
    case Decision::NotSinceBoot:
        return "Use your password: it is needed once after the machine starts";
    case Decision::TooLongSincePassword:
        return "Use your password: it has not been used for a while";
    case Decision::Offered:
        break;
    }
    // Offered ends up here, with an empty text rather than null.
    return "";
}
