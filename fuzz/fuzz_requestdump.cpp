// The log dump of a library report, on any 268 bytes: it reads nothing past
// the record (the record lives in a heap block of exactly its size, so
// AddressSanitizer sees any overread), prints every field, and its text field
// is all 256 bytes, escaped to printable ASCII, that unescape to the input.
#include "expectedtexts.h"
#include "requestdump.h"

#include <QByteArray>
#include <QDebug>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

QString logged;

void capture(QtMsgType, const QMessageLogContext &, const QString &message)
{
    logged = message;
}

void check(bool condition, const char *what, const QString &text)
{
    if (condition)
        return;
    std::fprintf(stderr, "fuzz_requestdump: %s\n%s\n", what, qPrintable(text));
    std::abort();
}

int hexDigit(QChar c)
{
    const char l = c.toLatin1();
    if (l >= '0' && l <= '9')
        return l - '0';
    if (l >= 'a' && l <= 'f')
        return l - 'a' + 10;
    if (l >= 'A' && l <= 'F')
        return l - 'A' + 10;
    return -1;
}

// Reads QDebug's quoting of a byte array back: C escapes, \xHH, and the ""
// it puts between a hex escape and a following hex digit. Empty with ok
// false on anything else.
QByteArray unquote(const QString &quoted, bool *ok)
{
    *ok = false;
    QByteArray bytes;
    for (int i = 0; i < quoted.size(); ++i) {
        const QChar c = quoted.at(i);
        if (c == QLatin1Char('"')) {
            if (i + 1 >= quoted.size() || quoted.at(i + 1) != QLatin1Char('"'))
                return {};
            ++i;
            continue;
        }
        if (c != QLatin1Char('\\')) {
            bytes.append(char(c.unicode()));
            continue;
        }
        if (++i >= quoted.size())
            return {};
        switch (quoted.at(i).toLatin1()) {
        case '"':
            bytes.append('"');
            break;
        case '\\':
            bytes.append('\\');
            break;
        case 'a':
            bytes.append('\a');
            break;
        case 'b':
            bytes.append('\b');
            break;
        case 'f':
            bytes.append('\f');
            break;
        case 'n':
            bytes.append('\n');
            break;
        case 'r':
            bytes.append('\r');
            break;
        case 't':
            bytes.append('\t');
            break;
        case 'v':
            bytes.append('\v');
            break;
        case 'x': {
            if (i + 2 >= quoted.size())
                return {};
            const int high = hexDigit(quoted.at(i + 1));
            const int low = hexDigit(quoted.at(i + 2));
            if (high < 0 || low < 0)
                return {};
            bytes.append(char(high * 16 + low));
            i += 2;
            break;
        }
        default:
            return {};
        }
    }
    *ok = true;
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Shorter inputs are padded with zeros, longer ones cut, so every input
    // is a whole record.
    auto request = std::make_unique<goodix::_FpRequest>();
    std::memset(request.get(), 0, sizeof *request);
    std::memcpy(request.get(), data, std::min(size, sizeof *request));

    // Through the message handler, as the daemon logs it.
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    qDebug() << *request;
    qInstallMessageHandler(previous);
    const QString text = logged;

    // The expected dump around a marker in the text field's place.
    const QChar marker(0xFFFF);
    const QStringList around = expected::requestDump(QString::number(uint(request->requestType)),
        QString::number(request->RequestEnrollResult), QString::number(request->enrollingProgress),
        QString(marker))
                                   .split(marker);
    const QString head = around.value(0) + QLatin1Char('"');
    const QString tail = QLatin1Char('"') + around.value(1);
    check(text.startsWith(head), "fields", text);
    check(text.endsWith(tail), "end", text);
    const QString quoted = text.mid(head.size(), text.size() - head.size() - tail.size());
    for (const QChar c : quoted)
        check(c.unicode() >= 0x20 && c.unicode() < 0x7f, "unescaped character", text);
    bool ok = false;
    const QByteArray bytes = unquote(quoted, &ok);
    check(ok, "unreadable quoting", text);
    check(bytes == QByteArray(request->matchedAccountinfo, int(sizeof request->matchedAccountinfo)),
        "text is not the 256 bytes", text);
    return 0;
}
