#pragma once

#include <string>
#include <vector>

// The service's template tree as the sensor library sees it: every directory
// directly under the root is an id whose templates it loads.
class TemplateRoot
{
public:
    static const char path[];

    // Names of the directories under the root, sorted (links to directories
    // count, the library follows them). False, with the reason, if the root cannot
    // be read: then nobody can say which templates the library holds.
    static bool idDirectories(
        const std::string &root, std::vector<std::string> *names, std::string *why);

    // Whether an id directory holds anything at all. The service lists only
    // the fingers it shows (no hidden names), while the library loads every
    // file it finds there. False, with the system's reason, if it cannot be
    // read.
    static bool holdsEntries(
        const std::string &root, const std::string &id, bool *holds, std::string *why);

    // Whether the directory of an id other than `id` holds anything, that id
    // in `other`. Also true, with `other` empty and the reason in `why`, when
    // the root or such a directory cannot be read: then nobody can rule out
    // that the library holds another id's templates.
    static bool othersHoldEntries(
        const std::string &root, const std::string &id, std::string *other, std::string *why);
};
