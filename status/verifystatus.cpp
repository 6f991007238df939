/*
 * Wraps the identification subcode in a one-member JSON object for clients.
 */
#include "verifystatus.h"

QJsonObject VerifyStatusJson(const VerifyStatus &status)
{
    QJsonObject object;
    object.insert(QStringLiteral("subcode"), int(status.subcode));
    return object;
}
