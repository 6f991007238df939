// The JSON texts that status signals carry.
#include "enrollstatus.h"
#include "expectedtexts.h"
#include "statustext.h"
#include "verifystatus.h"

#include <QTest>

// The table test takes each status through both steps, from struct to JSON object and from object
// to text. membersAreNumbers() looks at the object alone, before it becomes text.
class TestStatusText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void texts_data();
    void texts();
    void membersAreNumbers();
};

void TestStatusText::texts_data()
{
    QTest::addColumn<QJsonObject>("detail");
    QTest::addColumn<QString>("text");

    QTest::newRow("empty object") << QJsonObject() << expected::emptyStatus;
    // Spelled out in full to fix the layout: four spaces of indent, a newline at the end, and
    // progress ahead of subcode, since QJsonObject keeps its keys sorted.
    QTest::newRow("enroll ended") << EnrollStatusJson(
        EnrollStatus {0, 0}) << QStringLiteral("{\n    \"progress\": 0,\n    \"subcode\": 0\n}\n");
    QTest::newRow("enroll progress 40")
        << EnrollStatusJson(EnrollStatus {0, 40}) << expected::enrollStatus(0, 40);
    QTest::newRow("enroll poor capture")
        << EnrollStatusJson(EnrollStatus {2, 0}) << expected::enrollStatus(2, 0);
    QTest::newRow("enroll zero progress is present")
        << EnrollStatusJson(EnrollStatus {5, 0}) << expected::enrollStatus(5, 0);
    // 255 is the largest 8-bit value; read as signed it would come out as -1.
    QTest::newRow("enroll 8-bit limits")
        << EnrollStatusJson(EnrollStatus {255, 255}) << expected::enrollStatus(255, 255);
    QTest::newRow("verify no match")
        << VerifyStatusJson(VerifyStatus {2}) << QStringLiteral("{\n    \"subcode\": 2\n}\n");
    QTest::newRow("verify subcode 4")
        << VerifyStatusJson(VerifyStatus {4}) << expected::verifyStatus(4);
}

void TestStatusText::texts()
{
    QFETCH(QJsonObject, detail);
    QFETCH(QString, text);
    QCOMPARE(StatusText(detail), text);
}

void TestStatusText::membersAreNumbers()
{
    // Two different values, so that swapped members are noticed.
    const QJsonObject enroll = EnrollStatusJson(EnrollStatus {2, 200});
    QCOMPARE(enroll.keys(), (QStringList {QStringLiteral("progress"), QStringLiteral("subcode")}));
    // JSON has one number type, so isDouble() is true for whole numbers too. A number written as a
    // string would fail here.
    QVERIFY(enroll.value(QStringLiteral("progress")).isDouble());
    QCOMPARE(enroll.value(QStringLiteral("progress")).toInt(), 200);
    QCOMPARE(enroll.value(QStringLiteral("subcode")).toInt(), 2);
    const QJsonObject verify = VerifyStatusJson(VerifyStatus {2});
    QCOMPARE(verify.keys(), QStringList {QStringLiteral("subcode")});
    QCOMPARE(verify.value(QStringLiteral("subcode")).toInt(), 2);
}

// The .moc include after this line is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestStatusText)
#include "tst_statustext.moc"
