// The log dump of a library report.
#include "expectedtexts.h"
#include "requestdump.h"

#include <QTest>

#include <cstring>

namespace {

// Holds the last message seen by captureMessage(). It is global because a Qt message handler is a
// plain function pointer and can carry no state of its own.
QString captured;

void captureMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    captured = message;
}

QString dump(const goodix::_FpRequest &request)
{
    captured.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    // The temporary QDebug passes its text to the handler when it is destroyed, at the end of this
    // statement. The text is therefore in captured before the previous handler is put back.
    qDebug() << request;
    qInstallMessageHandler(previous);
    return captured;
}

goodix::_FpRequest makeRequest(uint8_t type, int32_t result, uint32_t value, const QByteArray &text)
{
    goodix::_FpRequest request;
    // Clears the whole struct, padding included, since dump_data() copies all its bytes. It also
    // leaves NULs behind a text shorter than the array.
    std::memset(&request, 0, sizeof request);
    request.requestType = type;
    request.RequestEnrollResult = result;
    request.enrollingProgress = value;
    std::memcpy(request.matchedAccountinfo, text.constData(),
        std::min<size_t>(size_t(text.size()), sizeof request.matchedAccountinfo));
    return request;
}

} // namespace

class TestRequestDump : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void dump_data();
    void dump();
};

void TestRequestDump::dump_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("expected");

    auto add = [](const char *name, const goodix::_FpRequest &request, const QString &expected) {
        QTest::newRow(name) << QByteArray(reinterpret_cast<const char *>(&request), sizeof request)
                            << expected;
    };

    add("all zero", makeRequest(0, 0, 0, {}),
        expected::requestDump("0", "0", "0", expected::accountText("", 0)));
    // As 32-bit patterns -1 and 4294967295 are the same, so this row fails if the result is
    // printed unsigned or the progress signed.
    add("extremes", makeRequest(255, -1, 4294967295u, "alice"),
        expected::requestDump("255", "-1", "4294967295", expected::accountText("alice", 5)));
    const QByteArray full(256, 'z');
    add("256 bytes without NUL", makeRequest(1, 2, 3, full),
        expected::requestDump(
            "1", "2", "3", expected::accountText(QString::fromLatin1(full), 256)));
    // The nine bytes are a, quote, b, backslash, c, tab, d, newline and 0x7F. The expected text
    // shows each special one as an escape.
    add("escapes", makeRequest(0, 105, 7, QByteArray("a\"b\\c\td\n\x7f", 9)),
        expected::requestDump(
            "0", "105", "7", expected::accountText("a\\\"b\\\\c\\td\\n\\x7F", 9)));
}

void TestRequestDump::dump()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, expected);
    goodix::_FpRequest request;
    // A mismatch returns from the test here, before memcpy could run past either buffer.
    QCOMPARE(size_t(record.size()), sizeof request);
    std::memcpy(&request, record.constData(), sizeof request);
    // The :: is needed: a plain dump would find this member slot, which takes no argument, and
    // hide the free function.
    QCOMPARE(::dump(request), expected);
}

QTEST_GUILESS_MAIN(TestRequestDump)
#include "tst_requestdump.moc"
