/*
 * Builds each status text on first use and returns the kept copy afterwards, with one static cache
 * per function.
 */
#include "cachedstatustext.h"

#include "statustext.h"

#include <QHash>

QString EnrollStatusText(const EnrollStatus &status)
{
    static QHash<quint16, QString> texts;
    // Packs both fields into one key: subcode 2 with progress 50 gives 2 * 256 + 50 = 562.
    const quint16 key = quint16(status.subcode << 8 | status.progress);
    auto text = texts.constFind(key);
    if (text == texts.constEnd())
        text = texts.insert(key, StatusText(EnrollStatusJson(status)));
    return *text;
}

QString VerifyStatusText(const VerifyStatus &status)
{
    static QHash<quint8, QString> texts;
    auto text = texts.constFind(status.subcode);
    if (text == texts.constEnd())
        text = texts.insert(status.subcode, StatusText(VerifyStatusJson(status)));
    return *text;
}

QString EmptyStatusText()
{
    static const QString text = StatusText(QJsonObject());
    return text;
}
