/*
 * Keeps three indexes of the waiting calls, by ticket, by caller and by user, which admit() and
 * release() change together.
 */
#include "callbudget.h"

CallBudget::Ticket CallBudget::admit(uint uid, const QString &caller)
{
    const bool root = uid == 0;
    // Root's places count in m_perUser but not in m_total, so they use up nobody's share.
    if (!root && (m_perUser.value(uid) >= perUser || m_total >= total))
        return 0;
    const Ticket ticket = ++m_last;
    m_places.insert(ticket, {uid, caller});
    m_byCaller.insert(caller, ticket);
    ++m_perUser[uid];
    if (!root)
        ++m_total;
    return ticket;
}

void CallBudget::release(Ticket ticket)
{
    const auto found = m_places.find(ticket);
    if (found == m_places.end())
        return;
    const Place place = found.value();
    m_places.erase(found);
    m_byCaller.remove(place.caller, ticket);
    if (--m_perUser[place.uid] == 0)
        m_perUser.remove(place.uid);
    if (place.uid != 0)
        --m_total;
}

void CallBudget::releaseCaller(const QString &caller)
{
    // Copied, because release() removes entries from m_byCaller.
    const QList<Ticket> tickets = m_byCaller.values(caller);
    for (const Ticket ticket : tickets)
        release(ticket);
}
