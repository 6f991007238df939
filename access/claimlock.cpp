#include "claimlock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

const char ClaimLock::defaultPath[] = "/run/goodix-fpd/claim.lock";

namespace {

// The record: one "key value" line each, the claim's id last (it may hold
// anything but is read to the end).
const char pidKey[] = "pid ";
const char programKey[] = "\nprogram ";
const char deadlineKey[] = "\ndeadline ";
const char idKey[] = "\nid ";

std::string systemError(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

std::string folderOf(const std::string &path)
{
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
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

bool ownFile(int fd)
{
    struct stat status;
    return fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid()
        && !(status.st_mode & 022);
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string readAll(int fd)
{
    std::string content;
    char buffer[512];
    ssize_t length;
    off_t offset = 0;
    while ((length = pread(fd, buffer, sizeof buffer, offset)) > 0) {
        content.append(buffer, size_t(length));
        offset += length;
    }
    return content;
}

// The value after `key` up to the end of its line.
std::optional<std::string> field(const std::string &content, const char *key, size_t keyLength)
{
    const std::string::size_type at = content.find(key, 0, keyLength);
    if (at == std::string::npos)
        return std::nullopt;
    const std::string::size_type start = at + keyLength;
    return content.substr(start, content.find('\n', start) - start);
}

// The record as the holder wrote it; `held` is left to the caller.
ClaimLock::Holder parseRecord(const std::string &content)
{
    ClaimLock::Holder holder;
    if (content.compare(0, sizeof pidKey - 1, pidKey) != 0)
        return holder;
    holder.pid = pid_t(std::atol(content.c_str() + sizeof pidKey - 1));
    if (const auto program = field(content, programKey, sizeof programKey - 1))
        holder.program = *program;
    if (const auto deadline = field(content, deadlineKey, sizeof deadlineKey - 1)) {
        holder.deadline = ClaimLock::Clock::time_point(
            std::chrono::milliseconds(std::strtoll(deadline->c_str(), nullptr, 10)));
    }
    const std::string::size_type idAt = content.find(idKey);
    if (idAt != std::string::npos)
        holder.claimId = content.substr(idAt + sizeof idKey - 1);
    return holder;
}

// The process the kernel's list of locks names as holding an exclusive
// flock on this file; nullopt if none does, 0 if its holder is not visible
// from here. Waiters ("->" lines) hold nothing.
std::optional<pid_t> lockerOf(const struct stat &file)
{
    FILE *locks = std::fopen("/proc/locks", "re");
    if (!locks)
        return std::nullopt;
    std::optional<pid_t> locker;
    char line[256];
    while (!locker && std::fgets(line, sizeof line, locks)) {
        char kind[16], advisory[16], mode[16];
        long pid = 0;
        unsigned int major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%llu", kind, advisory, mode, &pid,
                &major, &minor, &inode)
                == 7
            && std::strcmp(kind, "FLOCK") == 0 && std::strcmp(mode, "WRITE") == 0
            && major == major(file.st_dev) && minor == minor(file.st_dev) && inode == file.st_ino)
            locker = pid_t(pid > 0 ? pid : 0);
    }
    std::fclose(locks);
    return locker;
}

// Whoever holds the lock on the open file `fd`: the record counts as the
// holder's own only if the process that holds the lock wrote it (one that
// has just taken the lock may not have written its record yet).
ClaimLock::Holder holderOf(int fd)
{
    ClaimLock::Holder holder = parseRecord(readAll(fd));
    struct stat status;
    if (fstat(fd, &status) != 0)
        return holder;
    const std::optional<pid_t> locker = lockerOf(status);
    holder.held = bool(locker);
    if (locker && *locker != holder.pid) {
        holder = ClaimLock::Holder();
        holder.held = true;
        holder.pid = *locker;
    }
    return holder;
}

std::string describe(const ClaimLock::Holder &holder)
{
    if (holder.pid <= 0)
        return "held";
    return "held by process " + std::to_string(holder.pid);
}

std::string programName()
{
    std::string name = program_invocation_short_name;
    for (char &c : name) {
        if (c == '\n')
            c = '?';
    }
    return name;
}

} // namespace

bool ClaimLock::inspect(const std::string &path, Holder *holder, std::string *why)
{
    *holder = Holder();
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        *why = systemError("cannot open " + path);
        return false;
    }
    *holder = holderOf(fd);
    close(fd);
    return true;
}

ClaimLock::ClaimLock(std::string path)
    : m_path(std::move(path))
{ }

ClaimLock::~ClaimLock()
{
    release();
}

bool ClaimLock::openFile(std::string *why)
{
    if (!checkFolder(folderOf(m_path), why))
        return false;
    m_fd = open(m_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        *why = systemError("cannot open " + m_path);
        return false;
    }
    if (!ownFile(m_fd)) {
        *why = m_path + " is not a file of this user's alone";
        release();
        return false;
    }
    return true;
}

bool ClaimLock::stillOurs() const
{
    struct stat ours, atPath;
    return held() && fstat(m_fd, &ours) == 0 && lstat(m_path.c_str(), &atPath) == 0
        && sameFile(ours, atPath);
}

ClaimLock::Result ClaimLock::acquire(std::string *why, Clock::time_point deadline)
{
    if (held())
        return Result::Acquired;
    m_stranded.reset();
    m_replaced.reset();
    m_id.reset();
    m_deadline = deadline;
    // A few rounds: the file may be replaced between opening and locking it.
    for (int round = 0; round < 3; ++round) {
        if (!openFile(why))
            return Result::Failed;
        if (flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
            // Locked a file that a replacement took the place of: not the lock.
            if (!stillOurs()) {
                release();
                continue;
            }
            // Only a holder that is gone leaves a claim's id behind for the
            // next one; it stays in the record until it is given back.
            m_stranded = parseRecord(readAll(m_fd)).claimId;
            if (!writeRecord(m_fd, m_stranded, why)) {
                release();
                return Result::Failed;
            }
            m_id = m_stranded;
            return Result::Acquired;
        }
        if (errno != EWOULDBLOCK) {
            *why = systemError("cannot lock " + m_path);
            release();
            return Result::Failed;
        }
        const Holder holder = holderOf(m_fd);
        if (!holder.stale()) {
            *why = describe(holder);
            release();
            return Result::Busy;
        }
        switch (replaceStale(why)) {
        case TakeOver::Done:
            m_replaced = holder;
            m_stranded = holder.claimId;
            m_id = m_stranded;
            return Result::Acquired;
        case TakeOver::Retry:
            continue;
        case TakeOver::Busy:
            return Result::Busy;
        case TakeOver::Failed:
            return Result::Failed;
        }
    }
    *why = "held (it changed hands while being taken)";
    return Result::Busy;
}

ClaimLock::TakeOver ClaimLock::replaceStale(std::string *why)
{
    // Replacements are made one at a time, under a lock on the folder, and
    // only of the file that was found stale: two clients never both put a
    // lock of their own in place.
    const std::string folder = folderOf(m_path);
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        *why = systemError("cannot open " + folder);
        release();
        return TakeOver::Failed;
    }
    const auto finish = [this, folderFd](TakeOver result) {
        close(folderFd);
        if (result != TakeOver::Done)
            release();
        return result;
    };
    if (flock(folderFd, LOCK_EX | LOCK_NB) != 0) {
        *why = "held (another client is taking it over)";
        return finish(TakeOver::Busy);
    }
    if (!stillOurs() || !holderOf(m_fd).stale())
        return finish(TakeOver::Retry);

    const Holder stale = holderOf(m_fd);
    const std::string fresh = m_path + ".new";
    unlink(fresh.c_str());
    const int fd = open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *why = systemError("cannot make " + fresh);
        return finish(TakeOver::Failed);
    }
    // The stale holder's claim stays on record until it is given back.
    std::string failure;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || !writeRecord(fd, stale.claimId, &failure)
        || rename(fresh.c_str(), m_path.c_str()) != 0) {
        *why = failure.empty() ? systemError("cannot put a fresh lock in place of " + m_path)
                               : failure;
        close(fd);
        unlink(fresh.c_str());
        return finish(TakeOver::Failed);
    }
    close(m_fd);
    m_fd = fd;
    return finish(TakeOver::Done);
}

bool ClaimLock::writeRecord(int fd, const std::optional<std::string> &id, std::string *why) const
{
    const long long deadline
        = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline.time_since_epoch())
              .count();
    std::string content = pidKey + std::to_string(getpid()) + programKey + programName()
        + deadlineKey + std::to_string(deadline);
    if (id)
        content += idKey + *id;
    if (ftruncate(fd, 0) != 0
        || pwrite(fd, content.data(), content.size(), 0) != ssize_t(content.size())) {
        *why = systemError("cannot write " + m_path);
        return false;
    }
    return true;
}

bool ClaimLock::recordClaim(const std::string &id, std::string *why)
{
    if (!held()) {
        *why = "the claim lock is not held";
        return false;
    }
    if (!writeRecord(m_fd, id, why))
        return false;
    m_id = id;
    return true;
}

bool ClaimLock::clearClaim(std::string *why)
{
    if (!held()) {
        *why = "the claim lock is not held";
        return false;
    }
    if (!writeRecord(m_fd, std::nullopt, why))
        return false;
    m_id.reset();
    m_stranded.reset();
    return true;
}

bool ClaimLock::extend(Clock::time_point deadline, std::string *why)
{
    if (!held()) {
        *why = "the claim lock is not held";
        return false;
    }
    m_deadline = deadline;
    return writeRecord(m_fd, m_id, why);
}

void ClaimLock::release()
{
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
}
