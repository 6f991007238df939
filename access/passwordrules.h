#pragma once

#include "signinrecord.h"

#include <cstdint>
#include <string>

// When the finger is withheld so that the password stays the master key:
// after too many fingers in a row that were not recognised, until the first
// password sign-in since the machine started, and once the last password
// sign-in is too long ago. One decision for the module and the bridge.
class PasswordRules
{
public:
    // Each rule's number; 0 turns the rule off.
    struct Limits
    {
        static constexpr int defaultMaxFailedAttempts = 5;
        static constexpr int defaultMaxHoursSincePassword = 48;

        int maxFailedAttempts = defaultMaxFailedAttempts;
        bool passwordAfterBoot = true;
        int maxHoursSincePassword = defaultMaxHoursSincePassword;
    };

    enum class Decision {
        Offered,
        TooManyAttempts,
        NotSinceBoot,
        TooLongSincePassword,
    };

    // What the record allows at `now` (seconds since the epoch); with
    // anything but Offered, `why` says it for the log.
    static Decision decide(
        const SignInRecord::State &state, const Limits &limits, int64_t now, std::string *why);

    // What the person signing in is told, for a decision other than Offered.
    static const char *userText(Decision decision);
};
