#pragma once

#include <string>
#include <vector>

// The module's arguments from the PAM stack: "timeout=S", "max-tries=N" and
// "debug". Anything else is kept as a complaint for the log and otherwise
// ignored, so a typo never locks anyone out.
struct ModuleOptions
{
    static constexpr int defaultTimeoutSeconds = 30;
    static constexpr int defaultMaxTries = 3;

    int timeoutSeconds = defaultTimeoutSeconds;
    int maxTries = defaultMaxTries;
    bool debug = false;
    std::vector<std::string> complaints;

    static ModuleOptions parse(int argc, const char **argv);
};
