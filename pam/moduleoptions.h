#pragma once

#include "signinsettings.h"

#include <string>
#include <vector>

// The module's arguments from the PAM stack: "timeout=S" (the whole
// sign-in's time, all tries together), "max-tries=N", "skip-services=A,B"
// (the PAM services where the module offers nothing), "debug" and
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
    // Greeters and lock screens that run a fingerprint service of their own
    // beside this password stack (GDM's gdm-fingerprint, KDE's
    // kde-fingerprint, both through the desktops' bridge): a finger wait
    // here would hold their password field and race them for the reader.
    static const char defaultSkipServices[];

    int timeoutSeconds = defaultTimeoutSeconds;
    int maxTries = defaultMaxTries;
    std::vector<std::string> skipServices;
    bool debug = false;
    bool passwordSignedIn = false;
    std::string settingsPath = SignInSettings::defaultPath;
    std::vector<std::string> complaints;

    static ModuleOptions parse(int argc, const char **argv);
    bool skips(const char *service) const;
};
