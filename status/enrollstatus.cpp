/*
 * Copies an enrollment detail into the JSON object that becomes the status text.
 */
#include "enrollstatus.h"

QJsonObject EnrollStatusJson(const EnrollStatus &status)
{
    QJsonObject object;
    object.insert(QStringLiteral("subcode"), int(status.subcode));
    object.insert(QStringLiteral("progress"), int(status.progress));
    return object;
}
