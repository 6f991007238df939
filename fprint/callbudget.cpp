/*
 * Keeps the caller's count and the total in step: each admitted call needs one release().
 */
#include "callbudget.h"

bool CallBudget::admit(const QString &caller)
{
    int &count = m_waiting[caller];
    if (count >= perCaller || m_total >= total) {
        // The lookup above inserted a zero for an unknown caller; dropping it keeps refused
        // callers out of the hash.
        if (count == 0)
            m_waiting.remove(caller);
        return false;
    }
    ++count;
    ++m_total;
    return true;
}

void CallBudget::release(const QString &caller)
{
    const auto found = m_waiting.find(caller);
    if (found == m_waiting.end())
        return;
    --m_total;
    if (--found.value() == 0)
        m_waiting.erase(found);
}
