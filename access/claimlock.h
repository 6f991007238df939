#pragma once

#include <optional>
#include <string>

#include <sys/types.h>

// The machine-wide lock that every client of the reader in this project
// holds for as long as it holds a claim. It is a file lock (flock), so the
// kernel gives it back when its holder dies, however it dies; the file
// records the id the holder claimed for, so whoever takes the lock next can
// tell a claim whose maker is gone and give it back.
class ClaimLock
{
public:
    static const char defaultPath[];

    enum class Result {
        Acquired,
        Busy, // another live process holds it
        Failed,
    };

    explicit ClaimLock(std::string path = defaultPath);
    ~ClaimLock();
    ClaimLock(const ClaimLock &) = delete;
    ClaimLock &operator=(const ClaimLock &) = delete;

    // Never waits. With Busy, `why` names the holder's process when known.
    Result acquire(std::string *why);
    bool held() const { return m_fd >= 0; }
    // What the previous holder recorded and never cleared, read by acquire().
    const std::optional<std::string> &strandedClaim() const { return m_stranded; }

    // Records the id a claim is about to be made for (before the claim, so
    // a death right after it is covered too), or that no claim is held.
    bool recordClaim(const std::string &id, std::string *why);
    bool clearClaim(std::string *why);
    void release();

private:
    bool openFile(std::string *why);
    bool write(const std::string &content, std::string *why);
    // The process the record names (0 if none) and, if `id` is given, the
    // id of the claim it records.
    pid_t readRecord(std::optional<std::string> *id) const;

    std::string m_path;
    int m_fd = -1;
    std::optional<std::string> m_stranded;
};
