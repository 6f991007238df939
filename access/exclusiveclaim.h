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

    // Takes the lock, gives back a claim stranded by a previous holder that
    // is gone, then claims the free device for `id`. Never waits for the
    // lock. With any outcome but Claimed, `why` says what stood in the way.
    Outcome take(const std::string &id, std::string *why);
    // The stranded claim take() gave back, for the caller's log.
    const std::optional<std::string> &strandedGivenBack() const { return m_strandedGivenBack; }

    bool held() const { return m_claimed; }

    // Gives the claim back and the lock with it. False, with the reason, if
    // the service refused; the lock is given up all the same, and the
    // record it keeps lets the next holder give the claim back.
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
