#pragma once

#include <QHash>
#include <QString>

// The calls waiting for an answer from elsewhere (the authorization service,
// the reader's service), counted per caller and in total. The bus is open to
// every user: beyond the caps a call is refused at once, so one caller's
// flood neither grows the bridge without bound nor holds up the others.
class CallBudget
{
public:
    static constexpr int perCaller = 8;
    static constexpr int total = 128;

    // False when the caller or everybody together has used up the budget.
    bool admit(const QString &caller);
    void release(const QString &caller);
    int waiting(const QString &caller) const { return m_waiting.value(caller); }
    int waitingTotal() const { return m_total; }

private:
    QHash<QString, int> m_waiting;
    int m_total = 0;
};
