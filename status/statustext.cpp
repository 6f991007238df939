/*
 * Serializes a detail as UTF-8 JSON; an empty object gives "{\n}\n".
 */
#include "statustext.h"

#include <QJsonDocument>

QString StatusText(const QJsonObject &detail)
{
    return QString::fromUtf8(QJsonDocument(detail).toJson(QJsonDocument::Indented));
}
