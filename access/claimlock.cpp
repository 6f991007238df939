/*
 * Keeps one open descriptor on a lock file: the flock on it is the lock, and the file's text says
 * who holds it and for which id. Acquiring checks the folder, opens and checks the file, tries the
 * lock without waiting and then reads what the previous holder left. Recording and clearing
 * rewrite that text, and need the lock to be held. An open m_fd stands for a held lock, so
 * acquire() closes it on failure; closing gives the lock up but leaves the file and its text in
 * place.
 */
#include "claimlock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

const char ClaimLock::defaultPath[] = "/run/goodix-fpd/claim.lock";

namespace {

// A record reads "pid 412\nid alice" around a claim and just "pid 412" once it is cleared.
const char pidKey[] = "pid ";
const char idKey[] = "\nid ";

std::string systemError(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

// The lock's folder is made if missing, and must be a real folder of the
// lock's user that nobody else may write to: whoever could replace the file
// could take the lock from under its holder.
bool checkFolder(const std::string &folder, std::string *why)
{
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        *why = systemError("cannot make " + folder);
        return false;
    }
    struct stat status;
    // lstat does not follow a link, so a link to a folder fails the S_ISDIR test below.
    if (lstat(folder.c_str(), &status) != 0) {
        *why = systemError("cannot examine " + folder);
        return false;
    }
    // 022 picks the write bits of group and others: mode 0755 passes, 0775 leaves 020 and is
    // refused.
    if (!S_ISDIR(status.st_mode) || status.st_uid != geteuid() || (status.st_mode & 022)) {
        *why = folder + " is not a folder of this user's alone";
        return false;
    }
    return true;
}

} // namespace

ClaimLock::ClaimLock(std::string path)
    : m_path(std::move(path))
{ }

ClaimLock::~ClaimLock()
{
    release();
}

bool ClaimLock::openFile(std::string *why)
{
    const std::string::size_type slash = m_path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !checkFolder(m_path.substr(0, slash), why))
        return false;
    // O_CLOEXEC keeps the descriptor out of programs this process starts, which would otherwise
    // keep the lock alive after release().
    m_fd = open(m_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        *why = systemError("cannot open " + m_path);
        return false;
    }
    struct stat status;
    // Asks about the file that was opened, not about whatever the path names by now.
    if (fstat(m_fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid()
        || (status.st_mode & 022)) {
        *why = m_path + " is not a file of this user's alone";
        release();
        return false;
    }
    return true;
}

ClaimLock::Result ClaimLock::acquire(std::string *why)
{
    if (held())
        return Result::Acquired;
    m_stranded.reset();
    if (!openFile(why))
        return Result::Failed;
    if (flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        // errno is read first, because reading the record may change it.
        const bool busy = errno == EWOULDBLOCK;
        if (busy) {
            const pid_t holder = readRecord(nullptr);
            *why = holder > 0 ? "held by process " + std::to_string(holder) : "held";
        } else {
            *why = systemError("cannot lock " + m_path);
        }
        close(m_fd);
        m_fd = -1;
        return busy ? Result::Busy : Result::Failed;
    }
    // Only a holder that is gone leaves a record behind for the next one.
    readRecord(&m_stranded);
    return Result::Acquired;
}

pid_t ClaimLock::readRecord(std::optional<std::string> *id) const
{
    std::string content;
    char buffer[512];
    ssize_t length;
    off_t offset = 0;
    while ((length = pread(m_fd, buffer, sizeof buffer, offset)) > 0) {
        content.append(buffer, size_t(length));
        offset += length;
    }
    // A new, empty file ends here too: it names no process and leaves id untouched.
    if (content.compare(0, sizeof pidKey - 1, pidKey) != 0)
        return 0;
    const std::string::size_type idAt = content.find(idKey);
    // sizeof counts the terminating null, hence the minus 1; the id is everything after the key,
    // to the end of the file.
    if (id && idAt != std::string::npos)
        *id = content.substr(idAt + sizeof idKey - 1);
    return pid_t(std::atol(content.c_str() + sizeof pidKey - 1));
}

bool ClaimLock::write(const std::string &content, std::string *why)
{
    if (!held()) {
        *why = "the claim lock is not held";
        return false;
    }
    // Emptied first, so that a shorter record does not keep the tail of a longer one.
    if (ftruncate(m_fd, 0) != 0
        || pwrite(m_fd, content.data(), content.size(), 0) != ssize_t(content.size())) {
        *why = systemError("cannot write " + m_path);
        return false;
    }
    return true;
}

bool ClaimLock::recordClaim(const std::string &id, std::string *why)
{
    return write(pidKey + std::to_string(getpid()) + idKey + id, why);
}

bool ClaimLock::clearClaim(std::string *why)
{
    if (!write(pidKey + std::to_string(getpid()), why))
        return false;
    m_stranded.reset();
    return true;
}

void ClaimLock::release()
{
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
}
