#include "moduleoptions.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// A timeout beyond a day is a mistake, not a wish.
constexpr long maxTimeoutSeconds = 24 * 60 * 60;
constexpr long maxMaxTries = 1000;

bool parseCount(const char *text, long limit, int *value)
{
    if (*text < '0' || *text > '9')
        return false;
    errno = 0;
    char *end = nullptr;
    const long number = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || number < 1 || number > limit)
        return false;
    *value = int(number);
    return true;
}

} // namespace

ModuleOptions ModuleOptions::parse(int argc, const char **argv)
{
    ModuleOptions options;
    for (int i = 0; i < argc; ++i) {
        const char *argument = argv[i];
        if (std::strcmp(argument, "debug") == 0) {
            options.debug = true;
        } else if (std::strcmp(argument, "password-signed-in") == 0) {
            options.passwordSignedIn = true;
        } else if (std::strncmp(argument, "timeout=", 8) == 0) {
            if (!parseCount(argument + 8, maxTimeoutSeconds, &options.timeoutSeconds))
                options.complaints.push_back(std::string("bad value, default kept: ") + argument);
        } else if (std::strncmp(argument, "max-tries=", 10) == 0) {
            if (!parseCount(argument + 10, maxMaxTries, &options.maxTries))
                options.complaints.push_back(std::string("bad value, default kept: ") + argument);
        } else if (std::strncmp(argument, "config=", 7) == 0 && argument[7] == '/') {
            options.settingsPath = argument + 7;
        } else {
            options.complaints.push_back(std::string("unknown option ignored: ") + argument);
        }
    }
    return options;
}
