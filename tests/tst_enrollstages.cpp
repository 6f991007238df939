// The stages the desktops count against the progress the sensor library
// reports: whatever the reports, the stages passed stay below the last
// until completion, and completion makes (passed + 1) / stages exactly 1.
#include "enrollstages.h"

#include <QTest>

// Feeds each row's reports to a fresh stage counter and compares the running total after every
// one, then completes and resets it. The sum of the returned increments is checked alongside, so a
// stage signalled twice or skipped fails the row.
class TestEnrollStages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void completionFillsTheStages_data();
    void completionFillsTheStages();
};

void TestEnrollStages::completionFillsTheStages_data()
{
    QTest::addColumn<QList<int>>("reports");
    // Stages passed after each report.
    QTest::addColumn<QList<int>>("passed");

    // Completion takes the final step to count - 1, so reports alone stop one below that.
    const int last = EnrollStages::count - 2;
    QTest::newRow("none") << QList<int>() << QList<int>();
    QTest::newRow("five touches (20 % each)")
        << QList<int> {20, 40, 60, 80} << QList<int> {1, 3, 5, 7};
    QTest::newRow("one report at 99 %") << QList<int> {99} << QList<int> {last};
    QTest::newRow("small steps count one stage each")
        << QList<int> {1, 2, 3} << QList<int> {1, 2, 3};
    // Each report below the last stage adds at least one: 50 gives 4, then 10 still moves on to 5
    // and 6.
    QTest::newRow("progress going back") << QList<int> {50, 10, 10} << QList<int> {4, 5, 6};
    // The literal 8 is the cap for ten stages; changing the count means changing these rows.
    QTest::newRow("more reports than stages")
        << QVector<int>(20, 5).toList()
        << QList<int> {1, 2, 3, 4, 5, 6, 7, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
    QTest::newRow("100 % and beyond")
        << QList<int> {100, 255, 100} << QList<int> {last, last, last};
    QTest::newRow("0 % and negative") << QList<int> {0, -5} << QList<int> {1, 2};
}

void TestEnrollStages::completionFillsTheStages()
{
    QFETCH(QList<int>, reports);
    QFETCH(QList<int>, passed);

    EnrollStages stages;
    int signalled = 0;
    for (int i = 0; i < reports.size(); ++i) {
        signalled += stages.progress(reports.at(i));
        QCOMPARE(stages.passed(), passed.at(i));
        QCOMPARE(signalled, stages.passed());
        QVERIFY(stages.passed() + 1 < EnrollStages::count);
    }
    // Returns whatever is still missing: all count - 1 stages with no reports, just one after 99
    // %.
    signalled += stages.complete();
    QCOMPARE(signalled, EnrollStages::count - 1);
    QCOMPARE(double(stages.passed() + 1) / EnrollStages::count, 1.0);

    stages.reset();
    QCOMPARE(stages.passed(), 0);
}

QTEST_APPLESS_MAIN(TestEnrollStages)
#include "tst_enrollstages.moc"
