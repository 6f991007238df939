/*
 * Reads the template tree straight from disk to tell which ids have a directory and whether one
 * id's directory holds anything. No state is kept between calls. A false return means the disk
 * could not be read and why says so, which keeps "nothing there" apart from "not known".
 */
#include "templateroot.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char TemplateRoot::path[] = "/var/lib/goodix";

bool TemplateRoot::idDirectories(std::vector<std::string> *names, std::string *why)
{
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // From here the stream owns the descriptor and closedir() closes it; only when fdopendir()
    // fails is it closed by hand, after errno has been read.
    DIR *dir = fd < 0 ? nullptr : fdopendir(fd);
    if (!dir) {
        *why = std::string("cannot read ") + path + ": " + std::strerror(errno);
        if (fd >= 0)
            close(fd);
        return false;
    }
    names->clear();
    bool ok = true;
    for (;;) {
        // readdir() returns null both at the end and on an error, so errno is cleared before each
        // read.
        errno = 0;
        const struct dirent *entry = readdir(dir);
        if (!entry) {
            if (errno != 0) {
                *why = std::string("cannot read ") + path + ": " + std::strerror(errno);
                ok = false;
            }
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat status;
        // Links are followed, so a link to a directory counts; an entry that vanished since
        // readdir() gives ENOENT and is skipped.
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
    return ok;
}

bool TemplateRoot::holdsEntries(const std::string &id, bool *holds, std::string *why)
{
    const std::string dirPath = std::string(path) + "/" + id;
    const int fd = open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = fd < 0 ? nullptr : fdopendir(fd);
    if (!dir) {
        *why = std::strerror(errno);
        if (fd >= 0)
            close(fd);
        return false;
    }
    *holds = false;
    errno = 0;
    const struct dirent *entry;
    while ((entry = readdir(dir))) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            *holds = true;
            break;
        }
    }
    // Once an entry is found, errno no longer matters.
    const bool ok = *holds || errno == 0;
    if (!ok)
        *why = std::strerror(errno);
    closedir(dir);
    return ok;
}
