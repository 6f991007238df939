#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <sys/types.h>

// The machine-wide lock that every client of the reader in this project
// holds for as long as it holds a claim. It is a file lock (flock), so the
// kernel gives it back when its holder dies, however it dies. The file
// records who holds it (process, program, the deadline by which it gives
// the lock back) and the id the holder claimed for, so whoever takes the
// lock next can tell a claim whose maker is gone and give it back. A holder
// past its deadline (stopped, or hung) counts as gone: the next client puts
// a fresh lock file in place of its one and gives its claim back.
class ClaimLock
{
public:
    using Clock = std::chrono::steady_clock;

    static const char defaultPath[];
    // What a holder that names no deadline of its own is given.
    static constexpr std::chrono::minutes defaultHold {5};
    static Clock::time_point defaultDeadline() { return Clock::now() + defaultHold; }

    enum class Result {
        Acquired,
        Busy, // another live process holds it, within its deadline
        Failed,
    };

    // Who holds the lock, as its record and the kernel's list of locks say.
    struct Holder
    {
        // A live process holds the lock now.
        bool held = false;
        // The process that wrote the record, and its program's name.
        pid_t pid = 0;
        std::string program;
        // The id of the claim recorded, if one is.
        std::optional<std::string> claimId;
        // By when the holder gives the lock back; none for a record
        // without one.
        std::optional<Clock::time_point> deadline;

        bool pastDeadline(Clock::time_point now = Clock::now()) const
        {
            return deadline && now > *deadline;
        }
        // Held by a process that is past its deadline: counts as gone.
        bool stale(Clock::time_point now = Clock::now()) const { return held && pastDeadline(now); }
    };

    // Reads who holds the lock at `path` without taking it. A missing file
    // means nobody holds it (true, with holder->held false); false, with
    // the reason, if the record cannot be read.
    static bool inspect(const std::string &path, Holder *holder, std::string *why);

    explicit ClaimLock(std::string path = defaultPath);
    ~ClaimLock();
    ClaimLock(const ClaimLock &) = delete;
    ClaimLock &operator=(const ClaimLock &) = delete;

    // Never waits. Records this process as the holder until `deadline`.
    // With Busy, `why` names the holder's process when known.
    Result acquire(std::string *why, Clock::time_point deadline = defaultDeadline());
    bool held() const { return m_fd >= 0; }
    // Whether the lock at the path is still this one: false once the next
    // client has put a fresh lock in place of this one, past its deadline.
    bool stillOurs() const;
    // What the previous holder recorded and never cleared, read by acquire().
    const std::optional<std::string> &strandedClaim() const { return m_stranded; }
    // The holder past its deadline whose lock acquire() replaced, if it did.
    const std::optional<Holder> &replacedHolder() const { return m_replaced; }

    // Records the id a claim is about to be made for (before the claim, so
    // a death right after it is covered too), or that no claim is held.
    bool recordClaim(const std::string &id, std::string *why);
    bool clearClaim(std::string *why);
    // Moves the deadline, for a holder whose work goes on longer.
    bool extend(Clock::time_point deadline, std::string *why);
    void release();

private:
    bool openFile(std::string *why);
    bool writeRecord(int fd, const std::optional<std::string> &id, std::string *why) const;
    enum class TakeOver { Done, Retry, Busy, Failed };
    TakeOver replaceStale(std::string *why);

    std::string m_path;
    int m_fd = -1;
    Clock::time_point m_deadline;
    std::optional<std::string> m_id;
    std::optional<std::string> m_stranded;
    std::optional<Holder> m_replaced;
};
