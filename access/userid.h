#pragma once

#include <string>

#include <sys/types.h>

// The uid of a user name from the password database; false, with the
// reason, for a user it does not know.
bool userId(const std::string &user, uid_t *uid, std::string *why);
