#pragma once

#include "signinsettings.h"

#include <string>
#include <vector>

// The module's arguments from the PAM stack: "timeout=S" (the whole
// sign-in's time, all tries together), "max-tries=N", "debug" and
// "config=PATH" (the sign-in settings file read instead of the standard one,
// for tests and special setups); or "password-signed-in", for the line after
// the password that records a sign-in the stack's other modules granted.
// Anything else is kept as a complaint for the log and otherwise ignored, so
// a typo never locks anyone out. The defaults leave login (which gives up after
// 60 s) ample time for the password after a missed finger.
struct ModuleOptions
{
    static constexpr int defaultTimeoutSeconds = 15;
    static constexpr int defaultMaxTries = 2;

    int timeoutSeconds = defaultTimeoutSeconds;
    int maxTries = defaultMaxTries;
    bool debug = false;
    bool passwordSignedIn = false;
    std::string settingsPath = SignInSettings::defaultPath;
    std::vector<std::string> complaints;

    static ModuleOptions parse(int argc, const char **argv);
};
