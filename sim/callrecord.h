// The call record: one line per library call and per delivered report.
#pragma once

#include "delivery.h"

#include <initializer_list>
#include <string>

namespace goodixsim {

class CallRecord
{
public:
    // Appends to the file at path; until then (or if that fails) lines are
    // dropped.
    bool open(const std::string &path);

    // "function<TAB>field...<TAB>=result"; fields must already be escaped.
    void writeCall(const char *function, std::initializer_list<std::string> fields, int result);
    void writeReport(const Delivery &delivery, bool inlineDelivery);

    // The text of a fixed-size field: up to the first NUL, all of it if none.
    static std::string fieldText(const char *field, size_t size);

private:
    void writeLine(std::string line);

    int m_fd = -1;
};

} // namespace goodixsim
