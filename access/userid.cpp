/*
 * Looks a user name up with getpwnam_r and hands back its uid, or a readable reason that quotes
 * the name.
 */
#include "userid.h"

#include "quotedname.h"

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <unistd.h>
#include <vector>

bool userId(const std::string &user, uid_t *uid, std::string *why)
{
    struct passwd entry;
    struct passwd *found = nullptr;
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? size_t(suggested) : 16384);
    int error;
    // ERANGE means that the entry did not fit. The buffer doubles until it does or has reached 1
    // MiB: from 16384 bytes that takes six doublings, and an ERANGE at that size is reported as a
    // fault.
    while (
        (error = getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE
        && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (!found) {
        // These say "no such user" too (getpwnam(3)); anything else is a fault.
        const bool unknown
            = error == 0 || error == ENOENT || error == ESRCH || error == EBADF || error == EPERM;
        *why = "the user " + quotedName(user) + " is not known"
            + (unknown ? std::string() : std::string(" (") + std::strerror(error) + ")");
        return false;
    }
    *uid = entry.pw_uid;
    return true;
}
