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
    while (
        (error = getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE
        && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (!found) {
        *why = "the user " + quotedName(user) + " is not known"
            + (error ? std::string(" (") + std::strerror(error) + ")" : std::string());
        return false;
    }
    *uid = entry.pw_uid;
    return true;
}
