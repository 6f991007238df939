// The status texts: the two detail records for every value they can hold,
// and StatusText over any flat object, whose text must read back as the same
// object with one member per line.
#include "enrollstatus.h"
#include "expectedtexts.h"
#include "statustext.h"
#include "verifystatus.h"

#include <QJsonDocument>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool condition, const char *what, const QString &text)
{
    if (condition)
        return;
    std::fprintf(stderr, "fuzz_statustext: %s\n%s\n", what, qPrintable(text));
    std::abort();
}

// Takes a length byte, then that many bytes as one text.
QString takeText(const uint8_t *&data, size_t &size, bool utf16)
{
    if (size == 0)
        return QString();
    size_t length = std::min<size_t>(*data++, --size);
    QString text;
    if (utf16) {
        // Any 16-bit units, lone surrogates included.
        length &= ~size_t(1);
        text = QString::fromUtf16(reinterpret_cast<const char16_t *>(data), int(length / 2));
    } else {
        text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(length));
    }
    data += length;
    size -= length;
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    const EnrollStatus enroll {data[0], data[1]};
    const QString enrollText = StatusText(EnrollStatusJson(enroll));
    check(enrollText == expected::enrollStatus(enroll.subcode, enroll.progress),
        "enroll status text", enrollText);
    const VerifyStatus verify {data[2]};
    const QString verifyText = StatusText(VerifyStatusJson(verify));
    check(verifyText == expected::verifyStatus(verify.subcode), "verify status text", verifyText);

    // Any flat object: the text is read back to the same object, and each
    // member sits on a line of its own between the braces.
    const bool utf16 = data[3] & 1;
    data += 4;
    size -= 4;
    QJsonObject object;
    while (size > 0) {
        const uint8_t kind = *data++;
        --size;
        const QString key = takeText(data, size, utf16);
        switch (kind % 4) {
        case 0:
            object.insert(key, takeText(data, size, utf16));
            break;
        case 1:
            object.insert(key, int(int8_t(kind)) * 16777213);
            break;
        case 2:
            object.insert(key, bool(kind & 0x80));
            break;
        default:
            object.insert(key, QJsonValue());
            break;
        }
    }
    const QString text = StatusText(object);
    const QJsonDocument back = QJsonDocument::fromJson(text.toUtf8());
    // An unpaired surrogate has no UTF-8 form; the service's texts never
    // hold one, so only objects free of them must read back whole. Compared
    // as maps: QJsonObject orders non-ASCII keys differently once parsed.
    bool encodable = true;
    for (auto it = object.begin(); it != object.end(); ++it) {
        for (const QString &part : {it.key(), it.value().toString()})
            encodable = encodable && QString::fromUtf8(part.toUtf8()) == part;
    }
    check(back.isObject(), "not read back as an object", text);
    if (encodable)
        check(back.object().toVariantMap() == object.toVariantMap(), "read back as another object",
            text);
    check(text.startsWith(QLatin1String("{\n")) && text.endsWith(QLatin1String("}\n")), "braces",
        text);
    check(text.count(QLatin1Char('\n')) == object.size() + 2, "one member per line", text);
    return 0;
}
