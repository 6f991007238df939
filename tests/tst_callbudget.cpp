// The calls of the bridge waiting for another service: one user, over any
// number of connections, cannot take more than their share, all users
// together not more than the total, root is never refused, and a caller's
// places come back once, whether given back one by one or all at once when
// it leaves.
#include "callbudget.h"

#include <QTest>

class TestCallBudget : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shareIsPerUserNotPerConnection();
    void totalLeavesRootIn();
    void placesComeBackOnce();
};

namespace {

const uint mallory = 1003;
const uint alice = 1001;

QString connection(int n)
{
    return QStringLiteral(":1.%1").arg(n);
}

} // namespace

void TestCallBudget::shareIsPerUserNotPerConnection()
{
    CallBudget budget;
    int admitted = 0;
    // Seventeen connections of one user, eight calls each.
    for (int c = 0; c < 17; ++c) {
        for (int i = 0; i < 8; ++i)
            admitted += budget.admit(mallory, connection(c)) != 0;
    }
    QCOMPARE(admitted, CallBudget::perUser);
    QCOMPARE(budget.waiting(mallory), CallBudget::perUser);
    QVERIFY(budget.admit(alice, connection(100)));
    // Root beyond any share.
    for (int i = 0; i < 3 * CallBudget::perUser; ++i)
        QVERIFY(budget.admit(0, connection(101)));
    QCOMPARE(budget.waiting(0), 3 * CallBudget::perUser);
    QCOMPARE(budget.waitingTotal(), CallBudget::perUser + 1);
}

void TestCallBudget::totalLeavesRootIn()
{
    CallBudget budget;
    uint uid = 2000;
    CallBudget::Ticket first = 0;
    while (budget.waitingTotal() < CallBudget::total) {
        const CallBudget::Ticket ticket = budget.admit(uid, connection(int(uid)));
        QVERIFY(ticket);
        if (!first)
            first = ticket;
        if (budget.waiting(uid) == CallBudget::perUser)
            ++uid;
    }
    QVERIFY(!budget.admit(alice, connection(1)));
    QCOMPARE(budget.waiting(alice), 0);
    QVERIFY(budget.admit(0, connection(2)));
    QCOMPARE(budget.waitingTotal(), CallBudget::total);
    budget.release(first);
    QVERIFY(budget.admit(alice, connection(1)));
}

void TestCallBudget::placesComeBackOnce()
{
    CallBudget budget;
    const QString leaving = connection(1);
    const CallBudget::Ticket a = budget.admit(mallory, leaving);
    const CallBudget::Ticket b = budget.admit(mallory, leaving);
    const CallBudget::Ticket other = budget.admit(mallory, connection(2));
    const CallBudget::Ticket root = budget.admit(0, leaving);
    QVERIFY(a && b && other && root && a != b);
    QCOMPARE(budget.callerOf(a), leaving);

    budget.release(a);
    budget.release(a);
    QCOMPARE(budget.waiting(mallory), 2);
    budget.releaseCaller(leaving);
    QVERIFY(!budget.holds(leaving));
    QCOMPARE(budget.waiting(mallory), 1);
    QCOMPARE(budget.waiting(0), 0);
    QCOMPARE(budget.waitingTotal(), 1);
    // The late answers of the left caller's calls give nothing back twice,
    // nor does the ticket of no call.
    budget.release(b);
    budget.release(root);
    budget.release(0);
    QCOMPARE(budget.waiting(mallory), 1);
    QCOMPARE(budget.waitingTotal(), 1);
    QVERIFY(budget.holds(connection(2)));
    budget.release(other);
    QCOMPARE(budget.waitingTotal(), 0);
    QVERIFY(!budget.holds(connection(2)));
}

QTEST_APPLESS_MAIN(TestCallBudget)
#include "tst_callbudget.moc"
