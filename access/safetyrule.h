#pragma once

#include "templateroot.h"

#include <string>

// The sensor library identifies a finger against every template it loaded,
// and its answer does not say reliably whose template matched: a finger
// sign-in for a user is only safe while no other id has anything the
// library may hold as a template.
class SafetyRule
{
public:
    // True if nothing but `user`'s own directory under the root holds an
    // entry. False, with the reason (names quoted), when another id's
    // directory holds anything (the service hides some names, the library
    // loads every file), or when the root or another id's directory cannot
    // be read.
    static bool onlyUserEnrolled(
        const std::string &user, std::string *why, const std::string &root = TemplateRoot::path);
};
