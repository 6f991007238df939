#pragma once

#include "claimlock.h"

#include <optional>
#include <string>

class ClaimChannel;

// A claim on the reader that only its maker uses: taken under the
// machine-wide ClaimLock, only on a free device, and given back with the
// lock. Every client of this project that claims the device goes through
// here, so two of them never share a claim, and one whose process is gone
// leaves nothing that blocks the next.
class ExclusiveClaim
{
public:
    enum class Outcome {
        Claimed,
        LockHeld, // another client of this project is at the reader
        ClaimedElsewhere, // claimed by a caller that does not take the lock
        Failed,
    };

    explicit ExclusiveClaim(ClaimChannel &channel, std::string lockPath = ClaimLock::defaultPath);
    ~ExclusiveClaim();
    ExclusiveClaim(const ExclusiveClaim &) = delete;
    ExclusiveClaim &operator=(const ExclusiveClaim &) = delete;

    // Takes the lock until `deadline`, gives back a claim stranded by a
    // previous holder that is gone (or past its deadline), then claims the
    // free device for `id`. Never waits for the lock. With any outcome but
    // Claimed, `why` says what stood in the way.
    Outcome take(const std::string &id, std::string *why,
        ClaimLock::Clock::time_point deadline = ClaimLock::defaultDeadline());
    // The stranded claim take() gave back, for the caller's log.
    const std::optional<std::string> &strandedGivenBack() const { return m_strandedGivenBack; }
    // The holder past its deadline whose place take() took, for the log.
    const std::optional<ClaimLock::Holder> &replacedHolder() const
    {
        return m_lock.replacedHolder();
    }

    bool held() const { return m_claimed; }
    // False once the next client took the lock from this one, which had
    // gone past its deadline: the claim is no longer this one's to use.
    bool stillOurs() const { return m_claimed && m_lock.stillOurs(); }
    // Moves the lock's deadline, for work that goes on longer.
    bool extend(ClaimLock::Clock::time_point deadline, std::string *why)
    {
        return m_lock.extend(deadline, why);
    }

    // Gives the claim back and the lock with it. False, with the reason, if
    // the service refused; the lock is given up all the same, and the
    // record it keeps lets the next holder give the claim back. A claim
    // whose lock the next client took is left alone: it gave it back.
    bool giveBack(std::string *why);
    // For a service that left: it took the claim with it, so there is
    // nothing to give back, only the lock.
    void forget();

private:
    ClaimChannel &m_channel;
    ClaimLock m_lock;
    std::string m_id;
    bool m_claimed = false;
    std::optional<std::string> m_strandedGivenBack;
};
