/*
 * Turns the argument strings of the PAM line into a ModuleOptions, starting from the defaults and
 * letting each recognised argument overwrite its own field. Parsing never fails: a bad count or an
 * unknown word leaves the field as it was and adds a line to complaints, which the caller logs. A
 * repeated argument takes effect in order, so the last valid one wins.
 */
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
    // strtol would skip leading blanks and take a sign; asking for a digit first refuses " 5",
    // "+5" and the empty string.
    if (*text < '0' || *text > '9')
        return false;
    errno = 0;
    char *end = nullptr;
    const long number = std::strtol(text, &end, 10);
    // "15s" stops at the s, "0" is below the range, and an overflow sets errno. Both limits fit an
    // int, so the conversion loses nothing.
    if (errno != 0 || *end != '\0' || number < 1 || number > limit)
        return false;
    *value = int(number);
    return true;
}

std::vector<std::string> splitList(const char *text)
{
    std::vector<std::string> items;
    std::string item;
    for (const char *c = text;; ++c) {
        // The terminator closes an item just as a comma does, so the last one is kept: "a,,b,"
        // gives a and b.
        if (*c == ',' || *c == '\0') {
            if (!item.empty())
                items.push_back(item);
            item.clear();
            if (*c == '\0')
                break;
        } else {
            item += *c;
        }
    }
    return items;
}

} // namespace

const char ModuleOptions::defaultSkipServices[] = "gdm-password,kde";

ModuleOptions ModuleOptions::parse(int argc, const char **argv)
{
    ModuleOptions options;
    options.skipServices = splitList(defaultSkipServices);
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
        } else if (std::strncmp(argument, "skip-services=", 14) == 0) {
            // The whole list: an empty one skips nothing.
            options.skipServices = splitList(argument + 14);
        } else {
            // A config= whose path is not absolute also ends here, and settingsPath keeps its
            // default.
            options.complaints.push_back(std::string("unknown option ignored: ") + argument);
        }
    }
    return options;
}

bool ModuleOptions::skips(const char *service) const
{
    // A null service matches no entry, so nothing is skipped for it.
    for (const std::string &skipped : skipServices) {
        if (service && skipped == service)
            return true;
    }
    return false;
}
