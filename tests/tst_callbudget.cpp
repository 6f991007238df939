// The calls of the bridge waiting for another service: one caller cannot
// take more than its share, and all together not more than the total.
#include "callbudget.h"

#include <QTest>

// Fills a CallBudget to its share per caller and to its total, and checks that the next call is
// refused until a release makes room. Each test builds its own budget, so no count carries over.
// Unknown callers are covered too: releasing one must leave the counts of the others alone.
class TestCallBudget : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void perCallerCap();
    void totalCap();
    void releaseOfUnknownCallerChangesNothing();
};

void TestCallBudget::perCallerCap()
{
    CallBudget budget;
    const QString flooder = QStringLiteral(":1.5");
    for (int i = 0; i < CallBudget::perCaller; ++i)
        QVERIFY(budget.admit(flooder));
    QVERIFY(!budget.admit(flooder));
    QCOMPARE(budget.waiting(flooder), CallBudget::perCaller);
    QVERIFY(budget.admit(QStringLiteral(":1.6")));
    budget.release(flooder);
    QVERIFY(budget.admit(flooder));
    // One release and one new admission have left the flooder at perCaller again, so this many
    // releases bring it to zero. The one call still counted is that of :1.6.
    for (int i = 0; i < CallBudget::perCaller; ++i)
        budget.release(flooder);
    QCOMPARE(budget.waiting(flooder), 0);
    QCOMPARE(budget.waitingTotal(), 1);
}

void TestCallBudget::totalCap()
{
    CallBudget budget;
    int caller = 0;
    // The callers :1.0, :1.1 and so on fill their shares in turn. With a share of 4 and a total of
    // 10 they would take 4, 4 and 2: the inner bound on the total stops the last one before it is
    // refused.
    while (budget.waitingTotal() < CallBudget::total) {
        const QString name = QStringLiteral(":1.%1").arg(caller++);
        for (int i = 0; i < CallBudget::perCaller && budget.waitingTotal() < CallBudget::total; ++i)
            QVERIFY(budget.admit(name));
    }
    const QString late = QStringLiteral(":2.0");
    QVERIFY(!budget.admit(late));
    // A refused call must not be counted, or a caller turned away would use up its own share.
    QCOMPARE(budget.waiting(late), 0);
    budget.release(QStringLiteral(":1.0"));
    QVERIFY(budget.admit(late));
}

void TestCallBudget::releaseOfUnknownCallerChangesNothing()
{
    CallBudget budget;
    QVERIFY(budget.admit(QStringLiteral(":1.1")));
    budget.release(QStringLiteral(":1.2"));
    QCOMPARE(budget.waitingTotal(), 1);
}

QTEST_APPLESS_MAIN(TestCallBudget)
#include "tst_callbudget.moc"
