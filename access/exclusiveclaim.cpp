#include "exclusiveclaim.h"

#include "claimchannel.h"
#include "quotedname.h"

ExclusiveClaim::ExclusiveClaim(ClaimChannel &channel, std::string lockPath)
    : m_channel(channel)
    , m_lock(std::move(lockPath))
{ }

ExclusiveClaim::~ExclusiveClaim()
{
    std::string why;
    giveBack(&why);
}

ExclusiveClaim::Outcome ExclusiveClaim::take(
    const std::string &id, std::string *why, ClaimLock::Clock::time_point deadline)
{
    if (m_claimed) {
        *why = "a claim is held already";
        return Outcome::Failed;
    }
    m_strandedGivenBack.reset();
    switch (m_lock.acquire(why, deadline)) {
    case ClaimLock::Result::Acquired:
        break;
    case ClaimLock::Result::Busy:
        *why = "the reader is in use by another sign-in or enrollment (claim lock " + *why + ")";
        return Outcome::LockHeld;
    case ClaimLock::Result::Failed:
        return Outcome::Failed;
    }

    // Whatever stops the claim gives the lock back with it.
    const auto refuse = [this](Outcome outcome) {
        m_lock.release();
        return outcome;
    };
    const char claimedElsewhere[]
        = "the reader is claimed by a client that does not use the claim lock";
    bool claimed = false;
    if (!m_channel.deviceClaimed(&claimed, why))
        return refuse(Outcome::Failed);
    if (claimed) {
        // Held while nobody holds the lock: either its maker died (and left
        // its id in the lock's record) or a caller outside this project made
        // it, whose claim is respected.
        const std::optional<std::string> stranded = m_lock.strandedClaim();
        std::string refusal;
        if (!stranded || !m_channel.claim(*stranded, false, &refusal)) {
            *why = claimedElsewhere;
            return refuse(Outcome::ClaimedElsewhere);
        }
        m_strandedGivenBack = stranded;
        if (!m_channel.deviceClaimed(&claimed, why))
            return refuse(Outcome::Failed);
        if (claimed) {
            *why = claimedElsewhere;
            return refuse(Outcome::ClaimedElsewhere);
        }
    }

    // The record stays if the claim fails: had it gone through after all (a
    // reply lost to a time-out), the next holder gives it back.
    if (!m_lock.recordClaim(id, why) || !m_channel.claim(id, true, why))
        return refuse(Outcome::Failed);
    m_id = id;
    m_claimed = true;
    return Outcome::Claimed;
}

bool ExclusiveClaim::giveBack(std::string *why)
{
    if (!m_claimed) {
        m_lock.release();
        return true;
    }
    m_claimed = false;
    if (!m_lock.stillOurs()) {
        m_lock.release();
        *why = "the claim for " + quotedName(m_id)
            + " was given back by the next client, this one being past its deadline";
        return false;
    }
    const bool released = m_channel.claim(m_id, false, why);
    // A refused release leaves the record in place for the next holder.
    if (released)
        m_lock.clearClaim(why);
    m_lock.release();
    return released;
}

void ExclusiveClaim::forget()
{
    if (m_claimed) {
        m_claimed = false;
        std::string ignored;
        m_lock.clearClaim(&ignored);
    }
    m_lock.release();
}
