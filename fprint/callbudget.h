#pragma once

#include <QHash>
#include <QMultiHash>
#include <QString>

// The calls waiting for an answer from elsewhere (the authorization service,
// the reader's service), counted per user and in total. The bus is open to
// every user: beyond the caps a call is refused at once, so one user's
// flood, over as many connections as the bus lets them open, neither grows
// the bridge without bound nor holds up the other users. Root (login
// screens, sudo) is never refused: the total leaves room below the bus's own
// cap on the calls the bridge may have waiting (128 on the system bus) for
// root's calls and the bridge's own.
class CallBudget
{
public:
    static constexpr int perUser = 8;
    static constexpr int total = 96;
    // A place in the budget; 0 is none.
    using Ticket = quint64;

    // A ticket for a call of `caller` (a unique bus name) run by `uid`, or 0
    // when that user or all users together have used up the budget.
    Ticket admit(uint uid, const QString &caller);
    // Gives the place back; a ticket given back already changes nothing.
    void release(Ticket ticket);
    // Gives back the places of a caller that left the bus.
    void releaseCaller(const QString &caller);

    bool holds(const QString &caller) const { return m_byCaller.contains(caller); }
    QString callerOf(Ticket ticket) const { return m_places.value(ticket).caller; }
    int waiting(uint uid) const { return m_perUser.value(uid); }
    // Everybody's but root's.
    int waitingTotal() const { return m_total; }

private:
    struct Place
    {
        uint uid = 0;
        QString caller;
    };

    QHash<Ticket, Place> m_places;
    QMultiHash<QString, Ticket> m_byCaller;
    QHash<uint, int> m_perUser;
    int m_total = 0;
    Ticket m_last = 0;
};
