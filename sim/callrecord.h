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

    // "function<TAB>field...<TAB>=result<TAB>t=thread"; fields must already
    // be escaped. The thread is the calling thread's kernel id.
    void writeCall(const char *function, std::initializer_list<std::string> fields, int result);
    void writeReport(const Delivery &delivery, bool inlineDelivery);

private:
    void writeLine(std::string line);

    int m_fd = -1;
};

} // namespace goodixsim
