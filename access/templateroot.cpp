/*
 * Reads the template tree straight from the file system: one method lists the id directories, one
 * looks into a single directory, and the third joins the two to see whether an id other than the
 * given one holds anything. Nothing is kept between calls, so an answer describes the tree only as
 * it was while being read.
 */
#include "templateroot.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char TemplateRoot::path[] = "/var/lib/goodix";

namespace {

// The directory at dirPath, open for reading; null with errno set if it
// cannot be opened or is not a directory.
DIR *openDirectory(const char *dirPath)
{
    const int fd = open(dirPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    DIR *dir = fdopendir(fd);
    if (!dir) {
        // close may change errno, which the callers turn into their message. On success the DIR
        // owns fd, and closedir ends both.
        const int error = errno;
        close(fd);
        errno = error;
    }
    return dir;
}

bool isDotOrDotDot(const char *name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

} // namespace

bool TemplateRoot::idDirectories(
    const std::string &root, std::vector<std::string> *names, std::string *why)
{
    const char *path = root.c_str();
    DIR *dir = openDirectory(path);
    if (!dir) {
        *why = std::string("cannot read ") + path + ": " + std::strerror(errno);
        return false;
    }
    names->clear();
    bool ok = true;
    for (;;) {
        // readdir returns null both at the end and on a fault, and only errno tells them apart. It
        // is cleared in each round because an fstatat that met a vanished entry leaves ENOENT
        // behind.
        errno = 0;
        const struct dirent *entry = readdir(dir);
        if (!entry) {
            if (errno != 0) {
                *why = std::string("cannot read ") + path + ": " + std::strerror(errno);
                ok = false;
            }
            break;
        }
        if (isDotOrDotDot(entry->d_name))
            continue;
        struct stat status;
        // Flags of 0 follow links; a dangling link gives ENOENT and is skipped like an entry
        // removed meanwhile.
        if (fstatat(dirfd(dir), entry->d_name, &status, 0) == 0) {
            if (S_ISDIR(status.st_mode))
                names->push_back(entry->d_name);
        } else if (errno != ENOENT) {
            // Not knowing what an entry is must not pass for "no templates".
            *why = std::string("cannot examine an entry of ") + path + ": " + std::strerror(errno);
            ok = false;
            break;
        }
    }
    closedir(dir);
    // In name order, not the file system's: whoever reads them (a log line
    // naming another id) reads the same on every machine.
    std::sort(names->begin(), names->end());
    return ok;
}

bool TemplateRoot::holdsEntries(
    const std::string &root, const std::string &id, bool *holds, std::string *why)
{
    DIR *dir = openDirectory((root + "/" + id).c_str());
    if (!dir) {
        *why = std::strerror(errno);
        return false;
    }
    *holds = false;
    errno = 0;
    const struct dirent *entry;
    while ((entry = readdir(dir))) {
        if (!isDotOrDotDot(entry->d_name)) {
            *holds = true;
            break;
        }
    }
    // An entry found settles the answer whatever errno says; without one, errno 0 means an empty
    // directory. This comes before closedir, which may change errno.
    const bool ok = *holds || errno == 0;
    if (!ok)
        *why = std::strerror(errno);
    closedir(dir);
    return ok;
}

bool TemplateRoot::othersHoldEntries(
    const std::string &root, const std::string &id, std::string *other, std::string *why)
{
    other->clear();
    std::vector<std::string> ids;
    if (!idDirectories(root, &ids, why))
        return true;
    // With directories ann, bob and eve and the id bob, ann is examined, then eve; the first that
    // is not empty ends the search.
    for (const std::string &name : ids) {
        if (name == id)
            continue;
        bool holds = false;
        std::string error;
        if (!holdsEntries(root, name, &holds, &error)) {
            *why = "cannot read the directory of " + name + ": " + error;
            return true;
        }
        if (holds) {
            *other = name;
            return true;
        }
    }
    return false;
}
