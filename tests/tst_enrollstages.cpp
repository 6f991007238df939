// The stages the desktops count against the progress the sensor library
// reports, through the desktops' own arithmetic: GNOME Settings 43
// (cc-fingerprint-dialog.c) counts every enroll-stage-passed and the
// enroll-completed and shows MIN (1.0, counted / num-enroll-stages),
// warning when completion is not at 1.0; KDE Plasma 5.27's kcm_users
// (FingerprintModel) shows stages passed / num-enroll-stages and sets the
// stages to num-enroll-stages at completion.
#include "enrollstages.h"

#include <QTest>

#include <algorithm>

class TestEnrollStages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void desktopsReachTheEnd_data();
    void desktopsReachTheEnd();
};

namespace {

// The progress reports of a library that takes `touches` touches, the last
// one completing (as the simulated sensor reports them).
QList<int> evenReports(int touches)
{
    QList<int> reports;
    for (int touch = 1; touch < touches; ++touch)
        reports << 100 * touch / touches;
    return reports;
}

} // namespace

void TestEnrollStages::desktopsReachTheEnd_data()
{
    QTest::addColumn<QList<int>>("reports");
    // Which reports pass a stage (one enroll-stage-passed each).
    QTest::addColumn<QList<bool>>("passing");
    // Whether GNOME's count is 1.0 exactly at completion, without its
    // warning; with fewer reports than stages it cannot be.
    QTest::addColumn<bool>("exact");

    QTest::newRow("five touches (20 % steps)")
        << evenReports(5) << QList<bool> {true, true, true, true} << true;
    QTest::newRow("ten touches (10 % steps)")
        << evenReports(10)
        << QList<bool> {false, true, false, true, false, true, false, true, false} << true;
    QTest::newRow("twenty touches (5 % steps)")
        << evenReports(20)
        << QList<bool> {false, false, false, true, false, false, false, true, false, false, false,
               true, false, false, false, true, false, false, false}
        << true;
    QTest::newRow("fourteen touches (uneven steps)")
        << evenReports(14)
        << QList<bool> {false, false, true, false, false, true, false, false, true, false, false,
               true, false}
        << true;
    QTest::newRow("a poor touch reports no progress (0 %)")
        << QList<int> {20, 0, 40, 60, 80} << QList<bool> {true, false, true, true, true} << true;
    QTest::newRow("progress going back passes nothing")
        << QList<int> {40, 20, 20, 60, 80, 100}
        << QList<bool> {true, false, false, true, true, true} << true;
    QTest::newRow("one jump to 100 % passes one stage, completion falls short")
        << QList<int> {100} << QList<bool> {true} << false;
    QTest::newRow("out of range") << QList<int> {-5, 255, 255, 255, 255}
                                  << QList<bool> {false, true, true, true, true} << true;
    QTest::newRow("three touches fall short")
        << evenReports(3) << QList<bool> {true, true} << false;
    QTest::newRow("one touch, no report") << QList<int>() << QList<bool>() << false;
}

void TestEnrollStages::desktopsReachTheEnd()
{
    QFETCH(QList<int>, reports);
    QFETCH(QList<bool>, passing);
    QFETCH(bool, exact);
    QCOMPARE(passing.size(), reports.size());

    EnrollStages stages;
    const double total = EnrollStages::count;
    int gnomeCounted = 0;
    int kdeStage = 0;
    for (int i = 0; i < reports.size(); ++i) {
        const bool passed = stages.progress(reports.at(i));
        QCOMPARE(passed, passing.at(i));
        if (passed) {
            ++gnomeCounted;
            ++kdeStage;
        }
        QCOMPARE(stages.passed(), kdeStage);
        // Neither desktop shows a full ring before completion.
        QVERIFY2(std::min(1.0, gnomeCounted / total) < 1.0, qPrintable(QString::number(i)));
        QVERIFY(kdeStage / total < 1.0);
    }
    // enroll-completed, on its own.
    ++gnomeCounted;
    kdeStage = EnrollStages::count;
    QCOMPARE(gnomeCounted == EnrollStages::count, exact);
    QVERIFY(gnomeCounted <= EnrollStages::count);
    QCOMPARE(kdeStage / total, 1.0);

    stages.reset();
    QCOMPARE(stages.passed(), 0);
    QVERIFY(stages.progress(20));
}

QTEST_APPLESS_MAIN(TestEnrollStages)
#include "tst_enrollstages.moc"
