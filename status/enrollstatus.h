#pragma once

#include <QJsonObject>

#include <cstdint>

// Detail of an enrollment report, sent to clients in the status text.
struct EnrollStatus
{
    uint8_t subcode = 0;
    uint8_t progress = 0;
};

QJsonObject EnrollStatusJson(const EnrollStatus &status);
