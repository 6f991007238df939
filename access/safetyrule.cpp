/*
 * Finds out whether anyone but one user has entries under the template root, by listing the id
 * directories and looking into the others in turn. The first entry found or directory that cannot
 * be read ends the search with false, so true means that all of them were read.
 */
#include "safetyrule.h"

#include "quotedname.h"

#include <vector>

bool SafetyRule::onlyUserEnrolled(
    const std::string &user, std::string *why, const std::string &root)
{
    std::vector<std::string> ids;
    if (!TemplateRoot::idDirectories(root, &ids, why)) {
        *why += ", so other ids' fingers cannot be ruled out";
        return false;
    }
    for (const std::string &id : ids) {
        // The user's own directory is not looked into, so a missing or empty one does not change
        // the answer.
        if (id == user)
            continue;
        bool holds = false;
        std::string error;
        if (!TemplateRoot::holdsEntries(root, id, &holds, &error)) {
            *why = "cannot read the directory of the id " + quotedName(id) + " (" + error + ")";
            return false;
        }
        if (holds) {
            *why = "the id " + quotedName(id)
                + " has enrolled fingers too, and the reader does not tell whose finger matched";
            return false;
        }
    }
    return true;
}
