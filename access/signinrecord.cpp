#include "signinrecord.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

const char SignInRecord::defaultBootFolder[] = "/run/goodix-fpd/sign-in";
const char SignInRecord::defaultKeptFolder[] = "/var/lib/goodix-fpd/sign-in";

namespace {

const char failedKey[] = "failed-attempts";
const char passwordKey[] = "password-sign-in";
// A file larger than this was not written here.
constexpr size_t maxFileSize = 4096;

std::string systemError(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

// An open file descriptor, closed once.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd = -1)
        : m_fd(fd)
    { }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Whether an open folder or file belongs to this user alone: nobody else
// may replace what is in it, and for the record's own folders and files,
// nobody else may read it either.
bool ownedAlone(const struct stat &status, mode_t forbidden)
{
    return status.st_uid == geteuid() && (status.st_mode & forbidden) == 0;
}

// Opens the record's folder, made (0700, its parent 0755) if `make` and
// missing. The parent must be a real folder that only this user can change,
// the folder one only this user can enter. -1 with errno ENOENT if it is
// missing and not to be made.
int openFolder(const std::string &folder, bool make, std::string *why)
{
    const std::string::size_type slash = folder.rfind('/');
    const std::string parent = slash == std::string::npos || slash == 0
        ? std::string(slash == 0 ? "/" : ".")
        : folder.substr(0, slash);
    if (make && mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) {
        *why = systemError("cannot make " + parent);
        return -1;
    }
    const FileDescriptor parentFd(
        open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (parentFd.get() < 0) {
        if (errno != ENOENT || make)
            *why = systemError("cannot open " + parent);
        return -1;
    }
    struct stat status;
    if (fstat(parentFd.get(), &status) != 0 || !ownedAlone(status, 022)) {
        *why = parent + " is not a folder that only this user can change";
        errno = EPERM;
        return -1;
    }
    const std::string name = folder.substr(slash == std::string::npos ? 0 : slash + 1);
    if (make && mkdirat(parentFd.get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
        *why = systemError("cannot make " + folder);
        return -1;
    }
    const int fd
        = openat(parentFd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT || make)
            *why = systemError("cannot open " + folder);
        return -1;
    }
    if (fstat(fd, &status) != 0 || !ownedAlone(status, 077)) {
        close(fd);
        *why = folder + " is not a folder of this user's alone";
        errno = EPERM;
        return -1;
    }
    return fd;
}

// The lines "KEY VALUE" of a user's file in the folder; an empty text if
// the file is missing.
bool readFile(int folderFd, const std::string &folder, const std::string &name,
    std::string *content, std::string *why)
{
    content->clear();
    const FileDescriptor fd(openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return true;
        *why = systemError("cannot open " + folder + "/" + name);
        return false;
    }
    struct stat status;
    if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || !ownedAlone(status, 077)
        || size_t(status.st_size) > maxFileSize) {
        *why = folder + "/" + name + " is not a record of this user's alone";
        return false;
    }
    char buffer[maxFileSize + 1];
    size_t length = 0;
    ssize_t got;
    while ((got = read(fd.get(), buffer + length, sizeof buffer - length)) > 0)
        length += size_t(got);
    if (got < 0 || length > maxFileSize) {
        *why = "cannot read " + folder + "/" + name;
        return false;
    }
    content->assign(buffer, length);
    return true;
}

// A non-negative decimal number, nothing else.
bool parseNumber(const std::string &text, int64_t limit, int64_t *value)
{
    if (text.empty() || text.size() > 19
        || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    const long long number = std::strtoll(text.c_str(), nullptr, 10);
    if (errno != 0 || number > limit)
        return false;
    *value = number;
    return true;
}

// Reads "KEY VALUE" lines; unknown keys are an error, so a damaged file is
// never read as a harmless one.
bool parseKept(const std::string &content, SignInRecord::State *state)
{
    std::string::size_type at = 0;
    while (at < content.size()) {
        const std::string::size_type end = content.find('\n', at);
        if (end == std::string::npos)
            return false;
        const std::string line = content.substr(at, end - at);
        at = end + 1;
        const std::string::size_type space = line.find(' ');
        if (space == std::string::npos)
            return false;
        const std::string key = line.substr(0, space);
        int64_t value = 0;
        if (key == failedKey && parseNumber(line.substr(space + 1), INT_MAX, &value))
            state->failedAttempts = int(value);
        else if (key == passwordKey && parseNumber(line.substr(space + 1), INT64_MAX, &value))
            state->lastPasswordSignIn = value;
        else
            return false;
    }
    return true;
}

// Writes the file anew beside the old one and renames it over it: a reader
// sees the old or the new record, never part of one.
bool writeFile(int folderFd, const std::string &folder, const std::string &name,
    const std::string &content, std::string *why)
{
    const std::string temporary = "." + name + ".new";
    unlinkat(folderFd, temporary.c_str(), 0);
    const FileDescriptor fd(openat(
        folderFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        *why = systemError("cannot write " + folder + "/" + temporary);
        return false;
    }
    if (write(fd.get(), content.data(), content.size()) != ssize_t(content.size())
        || fsync(fd.get()) != 0) {
        *why = systemError("cannot write " + folder + "/" + temporary);
        unlinkat(folderFd, temporary.c_str(), 0);
        return false;
    }
    if (renameat(folderFd, temporary.c_str(), folderFd, name.c_str()) != 0) {
        *why = systemError("cannot replace " + folder + "/" + name);
        unlinkat(folderFd, temporary.c_str(), 0);
        return false;
    }
    return true;
}

} // namespace

SignInRecord::SignInRecord(std::string bootFolder, std::string keptFolder)
    : m_bootFolder(std::move(bootFolder))
    , m_keptFolder(std::move(keptFolder))
{ }

bool SignInRecord::read(uid_t uid, State *state, std::string *why) const
{
    *state = State();
    const std::string name = std::to_string(uid);
    std::string content;
    {
        const FileDescriptor kept(openFolder(m_keptFolder, false, why));
        if (kept.get() < 0 && errno != ENOENT)
            return false;
        if (kept.get() >= 0 && !readFile(kept.get(), m_keptFolder, name, &content, why))
            return false;
        if (!parseKept(content, state)) {
            *why = m_keptFolder + "/" + name + " is damaged";
            return false;
        }
    }
    const FileDescriptor boot(openFolder(m_bootFolder, false, why));
    if (boot.get() < 0 && errno != ENOENT)
        return false;
    if (boot.get() >= 0) {
        if (!readFile(boot.get(), m_bootFolder, name, &content, why))
            return false;
        state->passwordSinceBoot = !content.empty();
    }
    return true;
}

bool SignInRecord::update(
    uid_t uid, int64_t passwordTime, bool resetCount, int *count, std::string *why)
{
    const std::string name = std::to_string(uid);
    const FileDescriptor kept(openFolder(m_keptFolder, true, why));
    if (kept.get() < 0)
        return false;
    if (flock(kept.get(), LOCK_EX) != 0) {
        *why = systemError("cannot lock " + m_keptFolder);
        return false;
    }
    std::string content;
    State state;
    if (!readFile(kept.get(), m_keptFolder, name, &content, why))
        return false;
    // A damaged record is replaced by the change: counting starts again only
    // where the change says so, from the limit otherwise.
    if (!parseKept(content, &state)) {
        state = State();
        state.failedAttempts = INT_MAX - 1;
    } else if (resetCount && passwordTime < 0 && state.failedAttempts == 0) {
        // Nothing changes: a recognised finger with no count costs no write.
        return true;
    }
    if (resetCount)
        state.failedAttempts = 0;
    else if (state.failedAttempts < INT_MAX)
        ++state.failedAttempts;
    if (passwordTime >= 0)
        state.lastPasswordSignIn = passwordTime;
    if (count)
        *count = state.failedAttempts;
    std::string text = std::string(failedKey) + " " + std::to_string(state.failedAttempts) + "\n";
    if (state.lastPasswordSignIn)
        text += std::string(passwordKey) + " " + std::to_string(*state.lastPasswordSignIn) + "\n";
    if (!writeFile(kept.get(), m_keptFolder, name, text, why))
        return false;
    if (passwordTime < 0)
        return true;
    const FileDescriptor boot(openFolder(m_bootFolder, true, why));
    return boot.get() >= 0
        && writeFile(boot.get(), m_bootFolder, name,
            std::string(passwordKey) + " " + std::to_string(passwordTime) + "\n", why);
}

bool SignInRecord::addFailedAttempt(uid_t uid, int *count, std::string *why)
{
    return update(uid, -1, false, count, why);
}

bool SignInRecord::addPasswordSignIn(uid_t uid, int64_t now, std::string *why)
{
    return update(uid, now < 0 ? 0 : now, true, nullptr, why);
}

bool SignInRecord::resetFailedAttempts(uid_t uid, std::string *why)
{
    return update(uid, -1, true, nullptr, why);
}
