#pragma once

#include <QJsonObject>

#include <cstdint>

// Detail of an identification report, sent to clients in the status text.
struct VerifyStatus
{
    uint8_t subcode = 0;
};

QJsonObject VerifyStatusJson(const VerifyStatus &status);
